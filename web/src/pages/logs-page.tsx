// The Logs page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Logs");
