// Class names for the window's own files: the shelf's joiner, which knows the token names.

export { cn } from "../ui/cn";
