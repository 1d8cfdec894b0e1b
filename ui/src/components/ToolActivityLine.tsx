import { useEffect, useState } from 'react';
import type { ToolActivity } from '../lib/types';
import { Spinner } from './Spinner';

/** Whole seconds from `since` to `now`, never below zero. */
export function elapsedSeconds(since: number, now: number): number {
  return Math.max(0, Math.floor((now - since) / 1000));
}

/**
 * What a tool's row shows while the tool is installed or removed: a spinner, the step, and the time
 * so far, so a long npm run is visibly still at work. The step is announced once; the ticking time
 * is a timer, which screen readers read on request rather than every second.
 */
export function ToolActivityLine({ activity }: { activity: ToolActivity }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const ticker = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(ticker);
  }, []);
  return (
    <span className="tool-activity">
      <Spinner />
      <span role="status">{activity.label}</span>
      <span role="timer" className="tool-elapsed">
        {elapsedSeconds(activity.since, now)} 秒
      </span>
    </span>
  );
}
