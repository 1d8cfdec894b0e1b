export type AppState = 'loading' | 'guest' | 'recover-error' | 'ready';
export type Page = 'overview' | 'keys' | 'settings';
export type Theme = 'light' | 'dark';

/** One entry of the tool list, as the back end reports it. */
export interface ToolStatus {
  id: string;
  name: string;
  installed: boolean;
  version: string | null;
  executablePath?: string | null;
  supportsInstall: boolean;
  supportsConfig: boolean;
}

/** The answer of the connection test. */
export interface ConnectionTestResult {
  message: string;
  models: string[];
}
