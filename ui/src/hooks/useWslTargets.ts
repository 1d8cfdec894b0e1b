import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../backend';
import { errorText, isObject } from '../lib/rules';
import { readToolSetups } from '../lib/toolSetups';
import type { ToolSetup, ToolStatus } from '../lib/types';

export interface WslTarget {
  distro: string;
  isDefault: boolean;
  home: string | null;
  error: string | null;
  tools: ToolStatus[];
  /** Its probe is still running (the distribution may be starting). */
  probing?: boolean;
}

/** The answer of list_wsl_targets, with anything not of its form left out. */
export function wslTargets(answer: unknown): WslTarget[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (item): item is WslTarget =>
      isObject(item) && typeof item.distro === 'string' && Array.isArray(item.tools),
  );
}

/** The answer of list_wsl_distributions: each distribution, waiting for its probe. */
export function wslDistributions(answer: unknown): WslTarget[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((item): item is { distro: string; isDefault?: unknown } => isObject(item) && typeof item.distro === 'string')
    .map((item) => ({
      distro: item.distro,
      isDefault: item.isDefault === true,
      home: null,
      error: null,
      tools: [],
      probing: true,
    }));
}

/** The command's target for a distribution. */
export function wslTarget(distro: string): string {
  return `wsl:${distro}`;
}

/** What the configure dialog of a tool inside a distribution was opened for. */
export interface WslConfigure {
  distro: string;
  tool: ToolStatus;
}

/**
 * The distributions of the subsystem for Linux and what the overview does inside them: the check-up
 * per distribution, and the configure dialog whose writes go to the distribution's files.
 */
export function useWslTargets(showNotice: (tone: 'error' | 'success', text: string, subject?: string) => void) {
  // Null while the list (and the probes of every distribution) is still being taken.
  const [targets, setTargets] = useState<WslTarget[] | null>(null);
  const [setups, setSetups] = useState<ReadonlyMap<string, ReadonlyMap<string, ToolSetup>>>(new Map());
  const [checking, setChecking] = useState<ReadonlySet<string>>(new Set());
  const [configureTarget, setConfigureTarget] = useState<WslConfigure | null>(null);
  const [configureError, setConfigureError] = useState('');
  // Refs mirror what the callbacks must see at once, before React has rendered the change.
  const checkingNow = useRef(new Set<string>());
  const checkedDistros = useRef(new Set<string>());

  // The list comes at once; each distribution's probe (which starts a stopped one) then runs on its
  // own, so its section says which distribution is starting and fills in when that one answered.
  useEffect(() => {
    let live = true;
    const settle = (distro: string, entry: Partial<WslTarget>) =>
      setTargets((shown) =>
        shown
          ? shown.map((target) => (target.distro === distro ? { ...target, ...entry, probing: false } : target))
          : shown,
      );
    backend
      .listWslDistributions()
      .then((answer) => {
        if (!live) return;
        const listed = wslDistributions(answer);
        setTargets(listed);
        for (const { distro, isDefault } of listed) {
          backend.probeWslTarget(wslTarget(distro)).then(
            (entry) => {
              const probed = wslTargets([entry]).at(0);
              if (!live) return;
              if (probed) settle(distro, { ...probed, distro, isDefault });
              else settle(distro, { error: 'WSL 检测失败' });
            },
            (failure: unknown) => {
              if (live) settle(distro, { error: errorText(failure) });
            },
          );
        }
      })
      .catch(() => {
        // No list is shown as no distributions: the Windows side works as it does without WSL.
        if (live) setTargets([]);
      });
    return () => {
      live = false;
    };
  }, []);

  // The check-up of one distribution starts it if it is stopped, so each runs on its own and a
  // second request for the same distribution while one runs is not sent.
  const runCheck = useCallback(
    async (distro: string) => {
      if (checkingNow.current.has(distro)) return;
      checkingNow.current.add(distro);
      setChecking(new Set(checkingNow.current));
      try {
        const answer = await backend.checkToolSetupsIn(wslTarget(distro));
        const found = new Map(readToolSetups(answer).map((setup) => [setup.toolId, setup]));
        checkedDistros.current.add(distro);
        setSetups((shown) => new Map(shown).set(distro, found));
      } catch (failure) {
        showNotice('error', `WSL · ${distro}：${errorText(failure)}`);
      } finally {
        checkingNow.current.delete(distro);
        setChecking(new Set(checkingNow.current));
      }
    },
    [showNotice],
  );

  // A change to a distribution's files makes its shown check-up stale: it is taken again when one
  // was shown, and left alone otherwise.
  const recheck = useCallback(
    (distro: string) => {
      if (!checkedDistros.current.has(distro)) return;
      setSetups((current) => {
        const next = new Map(current);
        next.delete(distro);
        return next;
      });
      void runCheck(distro);
    },
    [runCheck],
  );

  const openConfigure = (distro: string, tool: ToolStatus) => {
    setConfigureError('');
    setConfigureTarget({ distro, tool });
  };

  const closeConfigure = () => setConfigureTarget(null);

  const configure = async (apiKey: string, model: string) => {
    if (!configureTarget) return;
    const { distro, tool } = configureTarget;
    setConfigureError('');
    try {
      const outcome = await backend.configureToolIn(wslTarget(distro), tool.id, apiKey, model);
      const answer = isObject(outcome) ? outcome : {};
      const files = Array.isArray(answer.changedFiles) ? answer.changedFiles.map(String) : [];
      const message = typeof answer.message === 'string' ? answer.message : '';
      showNotice('success', `${message}：${files.join('、')}`, `tool:${tool.id}@${distro}`);
      setConfigureTarget(null);
      recheck(distro);
    } catch (failure) {
      setConfigureError(errorText(failure));
    }
  };

  return {
    targets,
    setups,
    checking,
    runCheck,
    recheck,
    configureTarget,
    configureError,
    openConfigure,
    closeConfigure,
    configure,
  };
}

export type WslTargets = ReturnType<typeof useWslTargets>;
