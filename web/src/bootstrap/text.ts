// The texts the logger and the error forwarding make of arbitrary values.

/** An error object: its name, ": " and its message, then its stack on the next line when it has one. */
export function formatValue(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}${value.stack ? `\n${value.stack}` : ""}`;
  if (value !== null && typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function formatMessage(values: readonly unknown[]): string {
  return values.map(formatValue).join(" ");
}

/** Name, ": ", message, then one space and the first stack line beginning with "at ", else the stack's first line. */
export function errorSummary(error: Error): string {
  const head = `${error.name}: ${error.message}`;
  if (typeof error.stack !== "string" || error.stack === "") return head;
  const lines = error.stack.split("\n").map((l) => l.trim());
  const frame = lines.find((l) => l.startsWith("at ")) ?? lines[0];
  return frame ? `${head} ${frame}` : head;
}

export function valueText(value: unknown): string {
  if (value instanceof Error) return errorSummary(value);
  if (typeof value === "string") return value;
  if (value === null) return "null";
  if (value === undefined) return "undefined";
  if (typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

/** A renderer error's text: an error's message, a text itself, else JSON; never empty. */
export function rendererErrorText(error: unknown): string {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (typeof error === "string") text = error;
  else {
    try {
      text = JSON.stringify(error) ?? "";
    } catch {
      text = String(error);
    }
  }
  return text === "" ? "Unknown renderer error" : text;
}
