// The Statistics page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Statistics");
