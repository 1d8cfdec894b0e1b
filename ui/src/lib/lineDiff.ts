// A line diff for showing what replacing one text with another changes. It is meant for config
// files of a few hundred lines; for anything larger it stays quick by giving up on finding the
// common lines inside a big changed region and showing that region as replaced whole.

export type DiffKind = 'same' | 'removed' | 'added';

export interface DiffLine {
  kind: DiffKind;
  text: string;
  /** A removed or added line whose text reads the same as a line it replaces: what changed is masked. */
  hidden?: boolean;
}

/** Which lines of each text differ from the other, as the back end decided on the real bytes. */
export interface LineChanges {
  before: readonly boolean[];
  after: readonly boolean[];
}

// The comparison table holds one 32-bit cell per pair of lines in the changed region: two million
// cells keep it under 8 MB and well under a frame's worth of work per thousand lines.
export const DIFF_CELL_LIMIT = 2_000_000;

/**
 * The lines of a text. Windows and Unix line ends read alike, a final line end starts no extra empty
 * line, and a byte order mark is not part of the first line, so that two files that differ only in
 * how they are stored compare as equal lines.
 */
export function splitLines(text: string): string[] {
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  if (body === '') return [];
  const lines = body.split(/\r?\n/);
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

// A line and what it is compared by: its text, or for a line known to have changed a key equal to
// nothing else.
interface Line {
  text: string;
  key: string | symbol;
}

function keyed(texts: string[], changed: readonly boolean[] | undefined): Line[] {
  return texts.map((text, i) => ({ text, key: changed?.[i] === true ? Symbol(i) : text }));
}

const as =
  (kind: DiffKind) =>
  (line: Line): DiffLine => ({ kind, text: line.text });

// Longest common subsequence over the changed region, comparing the lines' keys. Where the choice is
// free, lines of `before` come out before lines of `after`, so a changed line reads as "-" old then "+" new.
function changedRegion(before: Line[], after: Line[], cellLimit: number): DiffLine[] {
  const n = before.length;
  const m = after.length;
  if (n * m > cellLimit) return [...before.map(as('removed')), ...after.map(as('added'))];
  const width = m + 1;
  // common[i * width + j] is the length of the longest common subsequence of before[i..] and after[j..].
  const common = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      common[i * width + j] =
        before[i].key === after[j].key
          ? common[(i + 1) * width + j + 1] + 1
          : Math.max(common[(i + 1) * width + j], common[i * width + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (before[i].key === after[j].key) {
      out.push({ kind: 'same', text: before[i].text });
      i += 1;
      j += 1;
    } else if (common[(i + 1) * width + j] >= common[i * width + j + 1]) {
      out.push({ kind: 'removed', text: before[i].text });
      i += 1;
    } else {
      out.push({ kind: 'added', text: after[j].text });
      j += 1;
    }
  }
  return out.concat(before.slice(i).map(as('removed')), after.slice(j).map(as('added')));
}

// Within each run of removed and added lines, those whose text reads the same on the other side changed
// only where the text is masked; they are marked, so the change is not mistaken for no change.
function markHidden(lines: DiffLine[]): DiffLine[] {
  let start = 0;
  while (start < lines.length) {
    if (lines[start].kind === 'same') {
      start += 1;
      continue;
    }
    let end = start;
    while (end < lines.length && lines[end].kind !== 'same') end += 1;
    const run = lines.slice(start, end);
    const removed = new Set(run.filter((line) => line.kind === 'removed').map((line) => line.text));
    const added = new Set(run.filter((line) => line.kind === 'added').map((line) => line.text));
    for (let k = start; k < end; k += 1) {
      const line = lines[k];
      if ((line.kind === 'removed' && added.has(line.text)) || (line.kind === 'added' && removed.has(line.text))) {
        lines[k] = { ...line, hidden: true };
      }
    }
    start = end;
  }
  return lines;
}

/**
 * What turning `before` into `after` changes, line by line. With `changes`, a line marked as changed
 * never counts as equal to another, whatever its text reads; marks that do not fit the texts' lines
 * count every line as changed.
 */
export function lineDiff(before: string, after: string, cellLimit = DIFF_CELL_LIMIT, changes?: LineChanges): DiffLine[] {
  let a = keyed(splitLines(before), changes?.before);
  let b = keyed(splitLines(after), changes?.after);
  if (changes !== undefined && (changes.before.length !== a.length || changes.after.length !== b.length)) {
    a = a.map((line, i) => ({ text: line.text, key: Symbol(i) }));
    b = b.map((line, i) => ({ text: line.text, key: Symbol(i) }));
  }
  // Config changes touch a few lines in the middle; the common head and tail need no table.
  let head = 0;
  while (head < a.length && head < b.length && a[head].key === b[head].key) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail].key === b[b.length - 1 - tail].key) {
    tail += 1;
  }
  return markHidden(
    a
      .slice(0, head)
      .map(as('same'))
      .concat(
        changedRegion(a.slice(head, a.length - tail), b.slice(head, b.length - tail), cellLimit),
        a.slice(a.length - tail).map(as('same')),
      ),
  );
}
