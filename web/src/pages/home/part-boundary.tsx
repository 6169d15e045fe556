// One part of the home page whose hosted query failed shows its own fallback; the rest of the
// page (the clip history above all) stays usable. A fallback given as a function gets a retry that
// mounts the part again, so only its own queries are asked again.

import { Component, type ReactNode } from "react";
import { logger } from "../../bootstrap/logger";

interface PartBoundaryProps {
  part: string;
  fallback: ReactNode | ((retry: () => void) => ReactNode);
  children: ReactNode;
}

export class PartBoundary extends Component<PartBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    logger.warn("home", `[home] The ${this.props.part} could not be shown:`, error);
  }

  private readonly retry = () => this.setState({ failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    const { fallback } = this.props;
    return typeof fallback === "function" ? fallback(this.retry) : fallback;
  }
}
