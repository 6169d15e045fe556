// The Note page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Note");
