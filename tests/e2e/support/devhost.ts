// Runs `devhost serve` on a fresh data folder and talks to it the way the page's bridge does.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export interface DevHost {
  /** The page address, e.g. http://127.0.0.1:41234/ */
  url: string;
  dataDir: string;
  /** Calls a command and returns the reply envelope. */
  call: (cmd: string, args?: unknown) => Promise<{ ok: boolean; value?: unknown; error?: unknown }>;
  stop: () => Promise<void>;
}

export function devhostPath(): string {
  const path = process.env.PALVIN_DEVHOST ?? resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../build/devhost');
  if (!existsSync(path)) throw new Error(`devhost not found at ${path}: build it or set PALVIN_DEVHOST`);
  return path;
}

function waitForPort(child: ChildProcess): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const lines = createInterface({ input: child.stdout! });
    let stderr = '';
    child.stderr!.on('data', (chunk) => {
      stderr += String(chunk);
    });
    const timer = setTimeout(() => reject(new Error(`devhost printed no port: ${stderr}`)), 30_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^PORT=(\d+)$/.exec(line);
      if (match) resolvePort(Number(match[1]));
      else reject(new Error(`unexpected first line from devhost: ${line}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`devhost exited with ${code}: ${stderr}`));
    });
  });
}

/** Starts the host; `extraArgs` are dev-host switches such as `--doh-url URL`. */
export async function startDevHost(extraArgs: string[] = []): Promise<DevHost> {
  const dataDir = mkdtempSync(join(tmpdir(), 'palvin-e2e-data-'));
  const child = spawn(devhostPath(), ['serve', '--port', '0', '--data', dataDir, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1' },
  });
  let port: number;
  try {
    port = await waitForPort(child);
  } catch (error) {
    child.kill('SIGKILL');
    rmSync(dataDir, { recursive: true, force: true });
    throw error;
  }
  // Keep draining the log so the host never blocks on a full pipe.
  child.stdout!.resume();
  const base = `http://127.0.0.1:${port}`;
  return {
    url: `${base}/`,
    dataDir,
    async call(cmd, args = {}) {
      const response = await fetch(`${base}/__ipc/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return (await response.json()) as { ok: boolean; value?: unknown; error?: unknown };
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** The exact refusal of a command that has not been built into the core yet. */
export const NOT_AVAILABLE = { type: 'ServiceUnavailable', message: 'This command is not available yet.' };

export function isNotAvailable(error: unknown): boolean {
  return JSON.stringify(error) === JSON.stringify(NOT_AVAILABLE);
}
