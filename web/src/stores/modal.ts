// The dialogs open in the main window, in the order they were opened, each with its payload.

import { create } from "zustand";

export type ModalId =
  | "APP_UPDATE"
  | "CREATE_DICTIONARY_WORD"
  | "UPDATE_DICTIONARY_WORD"
  | "CREATE_SNIPPET"
  | "UPDATE_SNIPPET"
  | "CREATE_WORKSPACE"
  | "UPDATE_PROFILE"
  | "SEND_FEEDBACK";

interface ModalState {
  openModals: ModalId[];
  modalPayloads: Partial<Record<ModalId, unknown>>;
  openModal(id: ModalId, payload?: unknown): void;
  closeModal(id: ModalId): void;
  getModalPayload<T = unknown>(id: ModalId): T | undefined;
}

export const useModalStore = create<ModalState>()((set, get) => ({
  openModals: [],
  modalPayloads: {},
  openModal: (id, payload) =>
    set((s) => ({
      openModals: s.openModals.includes(id) ? s.openModals : [...s.openModals, id],
      modalPayloads: { ...s.modalPayloads, [id]: payload },
    })),
  closeModal: (id) => {
    if (!get().openModals.includes(id)) return;
    set((s) => ({
      openModals: s.openModals.filter((m) => m !== id),
      modalPayloads: Object.fromEntries(Object.entries(s.modalPayloads).filter(([k]) => k !== id)),
    }));
  },
  getModalPayload: <T = unknown>(id: ModalId) => get().modalPayloads[id] as T | undefined,
}));
