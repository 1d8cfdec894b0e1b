/// <reference types="vite/client" />

declare const __KELVOR_RELAY_ORIGIN__: string;
declare const __KELVOR_VERSION__: string;
