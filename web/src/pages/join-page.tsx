// The Join page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Join");
