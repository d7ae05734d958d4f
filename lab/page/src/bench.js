// One bench as the page knows it: its status, its latest state, when its controller last changed something,
// its trend, its events and (for the instructor) its armed faults. No DOM here.

export const OUTPUTS = ['pump', 'valve', 'heater', 'chiller'];
export const INPUTS = ['d0', 'd1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7'];
export const LEVEL_MAX = 22;
// A bench publishes its state at least every 10 s; one silent for longer than this is shown as offline too.
export const SILENT_MS = 25000;
const HISTORY_MS = 10 * 60 * 1000;
const HISTORY_POINTS = 4000;
const EVENTS_KEPT = 200;

// What the controller did: its outputs, the plant's inputs to it and the level. A temperature that drifts
// while the controller holds its outputs is no change of the controller's.
function signature(state) {
  return [...OUTPUTS, ...INPUTS, 'level'].map((key) => state[key]).join(',');
}

export class Bench {
  constructor(name) {
    this.name = name;
    this.status = 'unknown'; // 'online' | 'offline' | 'unknown' (no status seen yet)
    this.state = null;
    this.lastMessageMs = 0;
    this.lastChangeMs = null;
    this.signature = null;
    this.events = [];
    this.faults = null; // the armed faults, as the bench last told the instructor; null: not known
    this.marks = []; // {ms, label, kind}: events and fault changes drawn on the trend
    this.history = { ms: [], temperature: [], level: [] };
  }

  setStatus(text, nowMs) {
    this.status = text === 'online' ? 'online' : 'offline';
    if (this.status === 'online') this.lastMessageMs = nowMs;
  }

  applyState(state, nowMs) {
    this.state = state;
    this.lastMessageMs = nowMs;
    const sig = signature(state);
    if (sig !== this.signature) {
      this.signature = sig;
      this.lastChangeMs = nowMs;
    }
    const h = this.history;
    h.ms.push(nowMs);
    h.temperature.push(Number(state.temperature));
    h.level.push(Number(state.level));
    let drop = 0;
    while (drop < h.ms.length && (nowMs - h.ms[drop] > HISTORY_MS || h.ms.length - drop > HISTORY_POINTS)) drop++;
    if (drop > 0) for (const key of Object.keys(h)) h[key].splice(0, drop);
  }

  addEvent(event, nowMs) {
    this.events.unshift({ ...event, receivedMs: nowMs });
    if (this.events.length > EVENTS_KEPT) this.events.length = EVENTS_KEPT;
    if (['start', 'batch', 'alarm', 'error', 'check'].includes(event.kind)) this.addMark(nowMs, event.kind, event.kind);
  }

  setFaults(list, nowMs) {
    const before = JSON.stringify(this.faults ?? []);
    this.faults = Array.isArray(list) ? list.map(String) : [];
    if (JSON.stringify(this.faults) !== before) {
      this.addMark(nowMs, this.faults.length ? 'fault ' + this.faults.join(', ') : 'faults cleared', 'fault');
    }
  }

  addMark(ms, label, kind) {
    this.marks.push({ ms, label, kind });
    const oldest = ms - HISTORY_MS;
    while (this.marks.length && this.marks[0].ms < oldest) this.marks.shift();
  }

  // Online: its status says so and it has spoken within SILENT_MS.
  isOnline(nowMs) {
    return this.status !== 'offline' && this.state !== null && nowMs - this.lastMessageMs <= SILENT_MS;
  }

  // Idle: nothing to expect of the controller: paused, offline, or an empty vessel with every output off
  // (waiting for START).
  isIdle(nowMs) {
    const s = this.state;
    if (!s || !this.isOnline(nowMs) || s.paused) return true;
    return OUTPUTS.every((key) => !s[key]) && Number(s.level) === 0;
  }

  secondsSinceChange(nowMs) {
    return this.lastChangeMs !== null ? Math.max(0, Math.floor((nowMs - this.lastChangeMs) / 1000)) : null;
  }

  isStuck(nowMs, stuckSeconds) {
    const since = this.secondsSinceChange(nowMs);
    return since !== null && since >= stuckSeconds && !this.isIdle(nowMs);
  }
}

// Bench names in the order a person counts them: bench-2 before bench-10.
export function byName(a, b) {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

// The fault grammar's outline, so a mistyped fault is told at once; the bench checks it in full.
const FAULT_RE =
  /^(d[0-7]|pump|valve|heater|chiller)=(stuck0|stuckoff|off|stuck1|stuckon|on|delay|invert|intermittent|ok|clear|leak|weak|jammed|chatter|noise)(:[^@\s]+)?(@.+)?$/i;

export function faultProblem(text) {
  const fault = text.trim();
  if (!fault) return 'type a fault, such as d3=stuck0 or heater=stuckon@30s';
  if (fault.length > 200) return 'a fault is at most 200 characters';
  if (!FAULT_RE.test(fault)) {
    if (!/^[^=]+=/.test(fault)) return `"${fault}": a fault is LINE=KIND, such as d3=stuck0`;
    const line = fault.split('=')[0];
    if (!/^(d[0-7]|pump|valve|heater|chiller)$/i.test(line)) {
      return `"${fault}": no line "${line}" (the lines: d0 … d7, pump, valve, heater, chiller)`;
    }
    return `"${fault}": unknown fault (stuck0, stuck1, delay:N, invert, intermittent:SHARE, ok; see the faults guide)`;
  }
  return null;
}
