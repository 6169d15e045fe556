// The Snippets page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Snippets");
