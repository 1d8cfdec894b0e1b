import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

interface GroupSelectProps {
  label: string;
  /** The key's group now, as text ("" for none). */
  groupId: string;
  /** The name the key's group is shown by, also when the list does not hold it. */
  groupText: string;
  groupNames: ReadonlyMap<string, string>;
  disabled: boolean;
  /** A deliberate choice of a group; it may still be asked about. Settles once all is done. */
  onChoose: (groupId: string) => Promise<void>;
  children: ReactNode;
}

// Keys that do not step the closed drop-down: Enter commits, Tab and Escape leave.
const NOT_A_STEP = new Set(['Enter', 'Tab', 'Escape', 'Shift', 'Control', 'Alt', 'Meta']);

/**
 * The group drop-down of a key row. Moving a key to another group can stop the tools that use it,
 * so only a deliberate choice counts: an option picked from the opened list (by pointer, or Enter
 * in the list), or, after stepping through the closed drop-down with the arrow keys or by typing,
 * Enter. A step alone only shows the option; leaving the drop-down or Escape puts the key's group
 * back.
 *
 * A closed drop-down changes its value within the key press that steps it, so a change that arrives
 * while a key press is handled is a step. Some engines send no change event for a step back to an
 * option that was chosen before a script set the value, so the step is also read from the element
 * after the key press, and Enter reads the element's value too. After every choice and every
 * return to the key's group the element is made anew (keeping the focus), so its idea of the last
 * chosen option is always the shown one and the next choice is always reported.
 */
export function GroupSelect({ label, groupId, groupText, groupNames, disabled, onChoose, children }: GroupSelectProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const select = useRef<HTMLSelectElement>(null);
  const stepping = useRef(false);
  const refocus = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hintId = useId();
  useEffect(() => () => clearTimeout(timer.current), []);
  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    select.current?.focus();
  }, [generation]);

  const renew = (keepFocus: boolean) => {
    setDraft(null);
    refocus.current = keepFocus;
    setGeneration((count) => count + 1);
  };

  const focusedHere = () => document.activeElement === select.current;

  const choose = async (chosen: string) => {
    setDraft(null);
    if (chosen === groupId) return;
    const hadFocus = focusedHere();
    await onChoose(chosen);
    // The drop-down is disabled while the change runs, which may have dropped the focus to the page.
    renew(hadFocus && (focusedHere() || document.activeElement === document.body));
  };

  const pending = draft !== null && draft !== groupId;
  return (
    <div className="group-select">
      <select
        key={generation}
        ref={select}
        aria-label={label}
        aria-describedby={pending ? hintId : undefined}
        title={draft === null ? groupText : (groupNames.get(draft) ?? groupText)}
        value={draft ?? groupId}
        disabled={disabled}
        onKeyDown={(event) => {
          const shown = event.currentTarget.value;
          if (event.key === 'Enter') {
            if (shown !== groupId) {
              event.preventDefault();
              void choose(shown);
            }
            return;
          }
          if (event.key === 'Escape') {
            if (draft !== null || shown !== groupId) {
              event.preventDefault();
              renew(true);
            }
            return;
          }
          if (NOT_A_STEP.has(event.key)) return;
          stepping.current = true;
          clearTimeout(timer.current);
          timer.current = setTimeout(() => {
            stepping.current = false;
            const now = select.current?.value;
            if (now !== undefined) setDraft(now === groupId ? null : now);
          }, 0);
        }}
        onChange={(event) => {
          if (stepping.current) setDraft(event.target.value);
          else void choose(event.target.value);
        }}
        onBlur={() => {
          if (draft !== null) renew(false);
        }}
      >
        {children}
      </select>
      {pending ? (
        <span id={hintId} className="group-select-hint">
          按 Enter 确认，Esc 取消
        </span>
      ) : null}
    </div>
  );
}
