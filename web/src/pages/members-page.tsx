// The Members page.
import { placeholderPage } from "./placeholder";

export const Component = placeholderPage("Members");
