// The Admin page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Admin");
