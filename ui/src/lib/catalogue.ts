// What the back end's catalogue says about each tool, fetched once at start (`get_tool_catalogue`)
// and kept for the page's lifetime. The dialogs, the tool list and the check-up read it here instead of
// keeping their own tables, so a tool's default model, its configuration file and whether it is a
// desktop app are written in one place only: the back end's catalogue.

import { runsOnWindows } from './platform';
import { isObject } from './rules';

export interface CatalogueEntry {
  id: string;
  name: string;
  kind: 'cli' | 'desktop';
  /** The systems the tool exists for: "linux", "windows". */
  platforms: string[];
  /** The Microsoft Store product it installs from, or null for an npm package. */
  storeId: string | null;
  /** Where a configure writes, as the user is shown it; null when the app cannot configure the tool. */
  configTarget: string | null;
  /** The model a configure starts with; null when the app cannot configure the tool. */
  defaultModel: string | null;
  /** Whether the configuration holds the model (the Claude tools choose theirs themselves). */
  usesModel: boolean;
  /** Whether the tool can continue its last conversation in a folder. */
  resumable: boolean;
}

// The Codex settings are what any tool without its own reads (the ChatGPT app does): a tool the
// catalogue does not name is shown those, and starts with their model.
const FALLBACK_TOOL = 'codex';

let entries: ReadonlyMap<string, CatalogueEntry> | null = null;
let loading: Promise<void> | null = null;

function isEntry(value: unknown): value is CatalogueEntry {
  return (
    isObject(value) &&
    typeof value.id === 'string' &&
    typeof value.name === 'string' &&
    (value.kind === 'cli' || value.kind === 'desktop') &&
    Array.isArray(value.platforms) &&
    (value.configTarget === null || typeof value.configTarget === 'string') &&
    (value.defaultModel === null || typeof value.defaultModel === 'string') &&
    typeof value.usesModel === 'boolean' &&
    typeof value.resumable === 'boolean'
  );
}

/** Keeps the back end's answer; anything but a list of rows is refused. */
export function setCatalogue(answer: unknown): void {
  if (!Array.isArray(answer) || !answer.every(isEntry)) throw new Error('工具目录无效');
  entries = new Map(answer.map((entry) => [entry.id, entry]));
}

/** Asks the back end once; a failed request is asked again on the next call. */
export function loadCatalogue(fetch: () => Promise<unknown>): Promise<void> {
  if (entries !== null) return Promise.resolve();
  loading ??= fetch()
    .then(setCatalogue)
    .finally(() => {
      loading = null;
    });
  return loading;
}

/** Forgets the rows, so that the next start asks again (for tests). */
export function forgetCatalogue(): void {
  entries = null;
  loading = null;
}

export function catalogueEntry(toolId: string): CatalogueEntry | undefined {
  return entries?.get(toolId);
}

/** Whether this app writes the tool's settings, and so keeps backups of them. */
export function hasConfigTarget(toolId: string): boolean {
  return (catalogueEntry(toolId)?.configTarget ?? null) !== null;
}

/** The file or registry key a configure changes. */
export function configTarget(toolId: string): string {
  return catalogueEntry(toolId)?.configTarget ?? catalogueEntry(FALLBACK_TOOL)?.configTarget ?? '';
}

/** The model a configure starts with. */
export function defaultModel(toolId: string): string {
  return catalogueEntry(toolId)?.defaultModel ?? catalogueEntry(FALLBACK_TOOL)?.defaultModel ?? '';
}

/** The desktop apps are started directly, without a working directory. */
export function isDesktopApp(toolId: string): boolean {
  return catalogueEntry(toolId)?.kind === 'desktop';
}

/** Claude tools pick their model themselves; the relay accepts whichever the key may use. */
export function choosesOwnModel(toolId: string): boolean {
  return catalogueEntry(toolId)?.usesModel === false;
}

export function resumable(toolId: string): boolean {
  return catalogueEntry(toolId)?.resumable ?? false;
}

export function installsFromStore(toolId: string): boolean {
  return (catalogueEntry(toolId)?.storeId ?? null) !== null;
}

/** A tool that does not exist for this system (the desktop apps off Windows): nothing can be done with it. */
export function windowsOnlyElsewhere(toolId: string): boolean {
  const entry = catalogueEntry(toolId);
  return entry !== undefined && !entry.platforms.includes(runsOnWindows() ? 'windows' : 'linux');
}
