// A line diff for showing what replacing one text with another changes. It is meant for config
// files of a few hundred lines; for anything larger it stays quick by giving up on finding the
// common lines inside a big changed region and showing that region as replaced whole.

export type DiffKind = 'same' | 'removed' | 'added';

export interface DiffLine {
  kind: DiffKind;
  text: string;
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

const line =
  (kind: DiffKind) =>
  (text: string): DiffLine => ({ kind, text });

// Longest common subsequence over the changed region. Where the choice is free, lines of `before`
// come out before lines of `after`, so a changed line reads as "-" old then "+" new.
function changedRegion(before: string[], after: string[], cellLimit: number): DiffLine[] {
  const n = before.length;
  const m = after.length;
  if (n * m > cellLimit) return [...before.map(line('removed')), ...after.map(line('added'))];
  const width = m + 1;
  // common[i * width + j] is the length of the longest common subsequence of before[i..] and after[j..].
  const common = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      common[i * width + j] =
        before[i] === after[j]
          ? common[(i + 1) * width + j + 1] + 1
          : Math.max(common[(i + 1) * width + j], common[i * width + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (before[i] === after[j]) {
      out.push({ kind: 'same', text: before[i] });
      i += 1;
      j += 1;
    } else if (common[(i + 1) * width + j] >= common[i * width + j + 1]) {
      out.push({ kind: 'removed', text: before[i] });
      i += 1;
    } else {
      out.push({ kind: 'added', text: after[j] });
      j += 1;
    }
  }
  return out.concat(before.slice(i).map(line('removed')), after.slice(j).map(line('added')));
}

/** What turning `before` into `after` changes, line by line. */
export function lineDiff(before: string, after: string, cellLimit = DIFF_CELL_LIMIT): DiffLine[] {
  const a = splitLines(before);
  const b = splitLines(after);
  // Config changes touch a few lines in the middle; the common head and tail need no table.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) {
    tail += 1;
  }
  return a
    .slice(0, head)
    .map(line('same'))
    .concat(
      changedRegion(a.slice(head, a.length - tail), b.slice(head, b.length - tail), cellLimit),
      a.slice(a.length - tail).map(line('same')),
    );
}
