import { useCallback, useState } from 'react';
import { backend } from '../backend';
import { asObject, errorText } from '../lib/rules';
import type { ConnectionTestResult } from '../lib/types';

export function asTestResult(answer: unknown): ConnectionTestResult {
  const obj = asObject(answer);
  const models = Array.isArray(obj.models) ? obj.models.filter((m): m is string => typeof m === 'string') : [];
  return { message: typeof obj.message === 'string' ? obj.message : '', models };
}

/** The key a configure dialog is about to write, and what the last test of it answered. */
export interface ConnectionTest {
  key: string;
  /** Takes another key; the earlier test's result and failure go with the old one. */
  setKey: (value: string) => void;
  testing: boolean;
  /** The last test's answer; null before a test, while one runs, after a failure and for a new key. */
  result: ConnectionTestResult | null;
  /** Why the last test failed, or empty. A dialog may show its own failures here too. */
  failure: string;
  setFailure: (text: string) => void;
  /** How many tests have ended, so a dialog can move the focus to their outcome. */
  ended: number;
  /** Tests the key against the relay as the tool would use it. */
  test: (toolId: string) => Promise<void>;
}

export function useConnectionTest(initialKey: () => string): ConnectionTest {
  const [key, setKeyValue] = useState(initialKey);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<ConnectionTestResult | null>(null);
  const [failure, setFailure] = useState('');
  const [ended, setEnded] = useState(0);

  // A different key has not been tested yet, so an earlier result no longer speaks for it.
  const setKey = useCallback((value: string) => {
    setKeyValue(value);
    setResult(null);
    setFailure('');
  }, []);

  const test = async (toolId: string) => {
    setTesting(true);
    setFailure('');
    setResult(null);
    try {
      setResult(asTestResult(await backend.testToolConnection(toolId, key)));
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setTesting(false);
      setEnded((count) => count + 1);
    }
  };

  return { key, setKey, testing, result, failure, setFailure, ended, test };
}
