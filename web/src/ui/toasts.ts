// In-window toasts, one card style for all.

import { toast as sonner } from "sonner";

type Options = { description?: string; duration?: number };

export const toasts = {
  success: (title: string, o?: Options) => sonner.success(title, o),
  error: (title: string, o?: Options) => sonner.error(title, o),
  info: (title: string, o?: Options) => sonner.info(title, o),
  warning: (title: string, o?: Options) => sonner.warning(title, o),
  loading: (title: string, o?: Options) => sonner.loading(title, o),
  dismiss: (id?: string | number) => sonner.dismiss(id),
};
