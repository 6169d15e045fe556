// The Notes page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Notes");
