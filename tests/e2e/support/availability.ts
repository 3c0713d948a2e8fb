// Whether the core answers audits yet. Audit-dependent tests are skipped only while
// `start_audit` answers the exact "not available yet" refusal; any other answer runs them.
import { isNotAvailable, startDevHost } from './devhost';

export interface Availability {
  available: boolean;
  reason: string;
}

export async function auditAvailability(): Promise<Availability> {
  const host = await startDevHost();
  try {
    // The competitor mode is refused by a working core before anything is stored or fetched.
    const reply = await host.call('start_audit', {
      url: 'http://127.0.0.1:9/',
      mode: { Competitor: { competitors: [], max_pages_each: 1 } },
      localApplicable: false,
    });
    if (!reply.ok && isNotAvailable(reply.error)) {
      return { available: false, reason: 'start_audit answers "This command is not available yet." in this build' };
    }
    return { available: true, reason: '' };
  } finally {
    await host.stop();
  }
}
