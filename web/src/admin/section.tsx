// A titled panel of the admin console.

import type { ReactNode } from "react";

export function Section({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <section className="admin-section" aria-label={title}>
      <h2>{title}</h2>
      {description ? <p className="admin-description">{description}</p> : null}
      {children}
    </section>
  );
}
