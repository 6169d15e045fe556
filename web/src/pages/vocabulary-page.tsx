// The Vocabulary page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Vocabulary");
