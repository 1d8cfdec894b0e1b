// Reading and showing the backup list the back end answers.
import { displayText, isObject } from './rules';
import type { BackupEntry, BackupPreview, DiffKind, DiffLine } from './types';

export function toBackupList(answer: unknown): BackupEntry[] {
  if (!Array.isArray(answer)) return [];
  // An entry without a path could not be previewed or restored, so it is not offered.
  return answer
    .filter(isObject)
    .filter((entry) => typeof entry.path === 'string' && entry.path !== '')
    .map((entry) => ({
      toolId: displayText(entry.toolId),
      label: displayText(entry.label),
      target: displayText(entry.target),
      path: entry.path as string,
      createdAt: displayText(entry.createdAt),
      size: typeof entry.size === 'number' ? entry.size : Number.NaN,
      damaged: entry.damaged === true,
    }));
}

const DIFF_KINDS: readonly DiffKind[] = ['same', 'removed', 'added'];

// The diff lines as the back end worked them out; a line that is not one is dropped.
const toDiffLines = (value: unknown): DiffLine[] =>
  Array.isArray(value)
    ? value.filter(isObject).flatMap((line): DiffLine[] =>
        DIFF_KINDS.includes(line.kind as DiffKind) && typeof line.text === 'string'
          ? [{ kind: line.kind as DiffKind, text: line.text, hidden: line.hidden === true }]
          : [],
      )
    : [];

/** What the list and the dialog say of a backup that failed its check. */
export const DAMAGED_BACKUP_TEXT = '备份已损坏';

export function toBackupPreview(answer: unknown): BackupPreview {
  const data = isObject(answer) ? answer : {};
  return {
    target: displayText(data.target),
    backup: displayText(data.backup),
    current: typeof data.current === 'string' ? data.current : null,
    identical: data.identical === true,
    lines: toDiffLines(data.lines),
  };
}

/** A byte count in B below 1 KB, else in KB or MB with one decimal. */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const kilobytes = (bytes / 1024).toFixed(1);
  // A size just under 1 MB would otherwise round up to "1024.0 KB".
  if (Number(kilobytes) < 1024) return `${kilobytes} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** An ISO 8601 time in the computer's own time zone as "YYYY-MM-DD HH:MM:SS"; anything unreadable as given. */
export function formatLocalTime(iso: string): string {
  const time = new Date(iso);
  if (Number.isNaN(time.getTime())) return iso;
  const day = `${time.getFullYear()}-${twoDigits(time.getMonth() + 1)}-${twoDigits(time.getDate())}`;
  return `${day} ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}:${twoDigits(time.getSeconds())}`;
}

/** The last part of a file path or registry key, for a short label. */
export function lastPathPart(target: string): string {
  return target.split(/[\\/]/).filter((part) => part !== '').at(-1) ?? target;
}
