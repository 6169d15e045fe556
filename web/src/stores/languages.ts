// The account's language list, shared by the settings page and the tour: the hosted list kept in
// the settings store, and a chosen language the list lacks replaced by its first.

import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { useEffect, useMemo } from "react";
import { useQueryGate } from "../hosted/gate";
import { hostedFunction } from "../hosted/hooks";
import { useSettingsStore, type LanguageOption } from "./settings";

const getUserConfig = hostedFunction<"query">("config:getUserConfig");

export function useLanguageOptions(): LanguageOption[] {
  const convex = useConvex();
  const open = useQueryGate();
  const stored = useSettingsStore((s) => s.availableLanguages);
  const query = useCachedQuery({
    queryKey: ["config:getUserConfig"],
    queryFn: async () => (await convex.query(getUserConfig, {})) as { languages?: LanguageOption[] } | null,
    enabled: open,
    staleTime: 5 * 60_000,
  });
  const fetched = query.data?.languages;
  useEffect(() => {
    if (Array.isArray(fetched)) useSettingsStore.getState().setAvailableLanguages(fetched);
  }, [fetched]);
  const options = useMemo(() => (stored.length > 0 ? stored : (fetched ?? [])), [stored, fetched]);
  const language = useSettingsStore((s) => s.language);
  useEffect(() => {
    const first = options[0];
    if (first && !options.some((o) => o.code === language)) useSettingsStore.getState().setLanguage(first.code);
  }, [options, language]);
  return options;
}
