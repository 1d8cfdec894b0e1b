export type AppState = 'loading' | 'guest' | 'recover-error' | 'session-ended' | 'ready';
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

/** What a change of a tool's settings reports: its message and the files it wrote. */
export interface ConfigureOutcome {
  message: string;
  details: string | null;
  changedFiles: string[];
}

/** One backup of a tool's settings, as the back end lists it (newest first). */
export interface BackupEntry {
  toolId: string;
  label: string;
  /** The file or registry key the backup was taken from. */
  target: string;
  path: string;
  /** ISO 8601 in UTC. */
  createdAt: string;
  /** In bytes. */
  size: number;
  /** The backup failed the back end's check (size and SHA-256): never previewed or restored. */
  damaged: boolean;
}

/** A backup next to what its target holds now, both with key-like secrets already masked. */
export interface BackupPreview {
  target: string;
  backup: string;
  /** Null when the target does not exist now. */
  current: string | null;
  /** The backup's bytes are the current file's. */
  identical: boolean;
  /** What restoring changes, from the current file to the backup, line by line, as the back end found it. */
  lines: DiffLine[];
}

export type DiffKind = 'same' | 'removed' | 'added';

/** One line of the restore preview's diff, in the masked text. */
export interface DiffLine {
  kind: DiffKind;
  text: string;
  /** A removed or added line whose text reads the same as a line it replaces: what changed is masked. */
  hidden?: boolean;
}

/** The connection test of one configured key, as the check-up reports it. */
export interface SetupTest {
  ok: boolean;
  /** The test's success text or its failure message. */
  message?: string;
  /** Whether the configured model is among the models the key may use (a passed test of a tool with a model). */
  modelListed?: boolean;
  durationMs?: number;
}

export type SetupState = 'not_installed' | 'not_configured' | 'unreadable' | 'points_elsewhere' | 'configured';

/** What the check-up found in one tool's configuration; the key itself never reaches the page. */
export interface ToolSetup {
  toolId: string;
  path: string;
  state: SetupState;
  /** For an unreadable file: where parsing stopped. */
  line?: number;
  column?: number;
  model?: string;
  keyId?: number;
  keyName?: string;
  keyStatus?: string;
  keyUnknown?: boolean;
  keyHint?: string;
  test?: SetupTest;
  /** The file exists but the user may not write it: configure, and so a repair, refuses to replace it. */
  readOnly?: boolean;
  /** A setting beside ours that makes the configured tool fail anyway. */
  finding?: SetupFinding;
  /** What the back end's check-up says this entry means, shown as it is. */
  verdict?: SetupVerdict;
}

/** The check-up's verdict on one tool, worked out by the back end so the command line says the same. */
export interface SetupVerdict {
  /** What was found: "connected", "not_installed", "not_configured", "unreadable", "key_unknown", … */
  code: string;
  /** The one line shown under the tool's name. */
  text: string;
  /** The tool does not work as configured. */
  problem: boolean;
  /** Something configuring (or the finding's repair) can put right, so the row offers "修复". */
  repairable: boolean;
  /** A passing fault of the relay (it did not answer in time): the row offers "重试", a new check-up. */
  retryable: boolean;
  /** Why "修复" will be refused, said beside it: the file is read-only. */
  repairNote?: string;
}

/** What the check-up found beside the tool's entry, and where. */
export interface SetupFinding {
  kind: 'codex_legacy_profile' | 'claude_foreign_key' | 'pi_default_elsewhere';
  path: string;
  line?: number;
  /** Codex: the installed version that refuses the profile. */
  version?: string;
  profile?: string;
  /** Claude Code and Pi: the variable and where it is set. */
  variable?: string;
  places: string[];
  /** Pi: the model the repair makes its default. */
  model?: string;
}

/** One tool's result of configuring several tools with one key: its outcome, or its failure's message. */
export interface ToolConfigureResult extends ConfigureOutcome {
  toolId: string;
  ok: boolean;
  /** Whether the earlier file (or policy) was saved before the write. */
  backupMade: boolean;
}

/** What is being done to a tool right now, shown on its row. */
export interface ToolActivity {
  /** "正在安装…" or "正在卸载…". */
  label: string;
  /** When it started, in milliseconds since the epoch. */
  since: number;
}
