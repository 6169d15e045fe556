// The Notes page: the notes list over the main window's services.

import { NotesListPage } from "../notes/list/notes-list";
import { NotesServicesProvider } from "../notes/list/services";
import { windowNotesServices } from "../notes/list/window-services";

export function Component() {
  return (
    <NotesServicesProvider services={windowNotesServices}>
      <NotesListPage />
    </NotesServicesProvider>
  );
}
