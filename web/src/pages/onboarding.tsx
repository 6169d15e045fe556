// Onboarding until its pages land: one step that finishes it and goes back to the launch gate.

import { useNavigate } from "react-router";
import { usePermissionsStore } from "../stores/simple";
import { TitleBar } from "../update/title-bar";

export function Component() {
  const navigate = useNavigate();
  return (
    <div className="screen">
      <TitleBar />
      <section className="panel">
        <h1>Welcome to Zarn</h1>
        <button
          type="button"
          className="primary"
          onClick={() => {
            usePermissionsStore.getState().setOnboardingCompleted(true);
            navigate("/", { replace: true });
          }}
        >
          Get started
        </button>
      </section>
    </div>
  );
}
