// The wall of tiles: one per bench, sorted by name, each redrawn only when asked.
import { OUTPUTS, LEVEL_MAX, byName } from './bench.js';

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Writes a text only when it differs: an unchanged reading costs the page no layout.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function formatSince(seconds) {
  if (seconds === null) return '';
  if (seconds < 60) return `${seconds} s ago`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${seconds % 60} s ago`;
}

class Tile {
  constructor(bench, onOpen) {
    this.bench = bench;
    const root = el('button', 'tile');
    root.type = 'button';
    root.dataset.bench = bench.name;
    root.addEventListener('click', () => onOpen(bench.name));
    const head = el('div', 'tile-head');
    this.name = el('span', 'tile-name', bench.name);
    this.statusText = el('span', 'tile-status');
    this.alarms = el('span', 'alarms');
    head.append(this.name, this.alarms, this.statusText);
    const body = el('div', 'tile-body');
    const levelBox = el('div', 'level');
    levelBox.title = 'level';
    this.levelFill = el('div', 'level-fill');
    levelBox.append(this.levelFill);
    const readings = el('div', 'readings');
    this.temperature = el('div', 'temperature');
    this.level = el('div', 'level-text');
    const lamps = el('div', 'lamps');
    this.lamps = {};
    for (const key of OUTPUTS) {
      const lamp = el('span', 'lamp', key);
      lamp.dataset.output = key;
      this.lamps[key] = lamp;
      lamps.append(lamp);
    }
    readings.append(this.temperature, this.level);
    body.append(levelBox, readings);
    const foot = el('div', 'tile-foot');
    this.batches = el('span', 'batches');
    this.checks = el('span', 'checks');
    this.since = el('span', 'since');
    this.since.title = 'since the controller last changed something';
    foot.append(this.batches, this.checks, this.since);
    root.append(head, body, lamps, foot);
    this.root = root;
  }

  update(nowMs, stuckSeconds) {
    const b = this.bench;
    const s = b.state;
    const online = b.isOnline(nowMs);
    const stuck = b.isStuck(nowMs, stuckSeconds);
    this.root.classList.toggle('offline', !online);
    this.root.classList.toggle('stuck', stuck);
    this.root.classList.toggle('paused', Boolean(s && s.paused));
    setText(this.statusText, !online ? 'offline' : s.paused ? 'paused' : 'online');
    if (!s) return;
    this.root.dataset.tick = String(s.tick);
    const level = Math.max(0, Math.min(LEVEL_MAX, Number(s.level)));
    const fill = `scaleY(${level / LEVEL_MAX})`;
    if (this.fill !== fill) this.levelFill.style.transform = this.fill = fill;
    setText(this.level, `level ${s.level}`);
    setText(this.temperature, `${Math.round(Number(s.shown_temperature))} °F`);
    for (const key of OUTPUTS) this.lamps[key].classList.toggle('on', Boolean(s[key]));
    const alarms = [];
    if (s.boiling) alarms.push(['alarm', 'BOILING']);
    if (s.freezing) alarms.push(['alarm', 'FREEZING']);
    if (stuck) alarms.push(['stuck-mark', 'STUCK']);
    if (b.showsForged(nowMs)) alarms.push(['forged', 'FORGED']);
    if (s.error) alarms.push(['error', String(s.error)]);
    const alarmText = alarms.map((a) => a.join(':')).join('|');
    if (this.alarmText !== alarmText) {
      this.alarmText = alarmText;
      this.alarms.replaceChildren(...alarms.map(([cls, text]) => el('span', cls, text)));
    }
    setText(this.batches, `batches ${s.batches}`);
    const checks = s.checks || {};
    const pending = checks.pending ?? 0;
    const checksText = `${checks.passed ?? 0}/${checks.failed ?? 0}/${pending}`;
    if (this.checksText !== checksText) {
      this.checksText = checksText;
      const parts = [
        el('span', 'passed', `✔ ${checks.passed ?? 0}`),
        ' ',
        el('span', checks.failed ? 'failed any' : 'failed', `✘ ${checks.failed ?? 0}`),
      ];
      // Rules not decided yet: a batch is not all passed while some wait.
      if (pending) parts.push(' ', el('span', 'pending', `◌ ${pending}`));
      this.checks.replaceChildren(...parts);
      this.checks.title = `${checks.passed ?? 0} rules passed, ${checks.failed ?? 0} failed, ${pending} still pending`;
    }
    setText(this.since, online ? formatSince(b.secondsSinceChange(nowMs)) : '');
  }
}

export class TileWall {
  constructor(container, onOpen) {
    this.container = container;
    this.onOpen = onOpen;
    this.tiles = new Map();
  }

  // Draws the given benches (all, in the order of their names, on the first call for a new bench).
  update(benches, dirtyNames, nowMs, stuckSeconds, all) {
    let added = false;
    for (const bench of benches) {
      if (!this.tiles.has(bench.name)) {
        this.tiles.set(bench.name, new Tile(bench, this.onOpen));
        added = true;
      }
    }
    if (added) {
      const names = [...this.tiles.keys()].sort(byName);
      this.container.replaceChildren(...names.map((name) => this.tiles.get(name).root));
    }
    for (const [name, tile] of this.tiles) {
      if (all || dirtyNames.has(name)) tile.update(nowMs, stuckSeconds);
    }
  }
}
