// The Settings page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Settings");
