/// <reference types="vite/client" />

/** The package version, fixed at build time. */
declare const __ZARN_VERSION__: string;
