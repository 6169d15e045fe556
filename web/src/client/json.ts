// Plain JSON, as the back end's commands and events carry it.
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
