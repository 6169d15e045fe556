// A titled panel of the admin console: a card at the top of a tab, a titled block inside one.

import { createContext, useContext, type ReactNode } from "react";
import { Card } from "../ui/card";

const Nested = createContext(false);

export function Section({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  const nested = useContext(Nested);
  if (!nested)
    return (
      <Card title={title} description={description}>
        {children ? (
          <Nested.Provider value>
            <div className="flex flex-col items-start gap-4">{children}</div>
          </Nested.Provider>
        ) : null}
      </Card>
    );
  return (
    <section aria-label={title} className="flex flex-col items-start gap-2 self-stretch border-t border-line pt-4 first:border-t-0 first:pt-0">
      <div>
        <h3 className="text-body font-semibold text-fg">{title}</h3>
        {description ? <p className="mt-0.5 text-small text-fg-muted">{description}</p> : null}
      </div>
      {children}
    </section>
  );
}
