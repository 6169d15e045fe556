// The Home page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Home");
