// The meeting recording bar's content, shared by the main window's card above the dock and the
// floating bar's rail: the dot, the label, the elapsed time and the buttons, or the processing line.

import { Loader2, Pause, Play, Square } from "lucide-react";
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { kDotColours } from "../recording/dot-tones";
import { Tooltip } from "../ui/tooltip";
import { formatElapsed } from "./meeting-rules";
import "./meetings.css";

export type BarVariant = "card" | "rail";

export interface BarContentProps {
  variant: BarVariant;
  phase: string;
  elapsedMs: number;
  processingLabel?: string | null;
  onStop(): void;
  onPause?: () => void;
  onResume?: () => void;
}

function BarButton({ variant, label, onClick, children }: { variant: BarVariant; label: string; onClick(): void; children: ReactNode }) {
  const button = (
    <button
      type="button"
      className="meeting-bar-button"
      aria-label={label}
      onClick={(e: MouseEvent) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
  // The floating bar's rail has no room for a tooltip, nor the application window's style sheet.
  if (variant !== "card") return button;
  return <Tooltip content={label}>{button}</Tooltip>;
}

export function MeetingBarContent({ variant, phase, elapsedMs, processingLabel: label, onStop, onPause, onResume }: BarContentProps) {
  if (phase !== "RECORDING" && phase !== "PAUSED")
    return (
      <div className="meeting-bar-content" data-variant={variant} data-phase={phase}>
        <Loader2 className="meeting-bar-spinner" size={13} aria-hidden="true" />
        <span className="meeting-bar-label">{label ?? "Finishing meeting…"}</span>
      </div>
    );
  const paused = phase === "PAUSED";
  const toggle = paused ? onResume : onPause;
  return (
    <div className="meeting-bar-content" data-variant={variant} data-phase={phase}>
      <span className="meeting-bar-dot" data-paused={paused} style={{ backgroundColor: kDotColours.recording, color: kDotColours.recording }} aria-hidden="true" />
      <span className="meeting-bar-label">{paused ? "Paused" : "Meeting"}</span>
      <span className="meeting-bar-elapsed" data-testid="meeting-elapsed">
        {formatElapsed(elapsedMs)}
      </span>
      {toggle ? (
        <BarButton variant={variant} label={paused ? "Resume meeting recording" : "Pause meeting recording"} onClick={toggle}>
          {paused ? <Play size={12} aria-hidden="true" /> : <Pause size={12} aria-hidden="true" />}
        </BarButton>
      ) : null}
      <BarButton variant={variant} label="Stop meeting recording" onClick={onStop}>
        <Square size={12} aria-hidden="true" />
      </BarButton>
    </div>
  );
}

/** The time now. The bar reads it as it renders, so a clock resumed a moment ago starts from the store's times. */
export const wallClock = () => Date.now();

/** Renders the caller again every second while `ticking`. */
export function useSecondTick(ticking: boolean): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
}

