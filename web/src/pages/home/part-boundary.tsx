// One part of the home page whose hosted query failed shows its own fallback; the rest of the
// page (the clip history above all) stays usable.

import { Component, type ReactNode } from "react";
import { logger } from "../../bootstrap/logger";

export class PartBoundary extends Component<{ part: string; fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    logger.warn("home", `[home] The ${this.props.part} could not be shown:`, error);
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
