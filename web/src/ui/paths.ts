// The main window's paths: the page path builders and the words never taken for a workspace.

export const kPageNames = ["home", "settings", "members", "notes", "stats", "logs", "snippets", "vocabulary", "admin"] as const;
export type PageName = (typeof kPageNames)[number];

export const kReservedWords = ["join", "launch", "sign-in", "login", "onboarding"];

export const paths = {
  page: (workspaceId: string, page: PageName) => `/${workspaceId}/${page}`,
  noteDetail: (workspaceId: string, noteId: string) => `/${workspaceId}/notes/${noteId}`,
  signIn: "/sign-in",
  launch: "/launch",
  onboarding: "/onboarding",
} as const;

export function isPageName(word: string): word is PageName {
  return (kPageNames as readonly string[]).includes(word);
}
