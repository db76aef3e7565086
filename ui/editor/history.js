// Undo history. The saved state is remembered by its entry, not by a position, so branching away from
// a saved entry and back to the same index never counts as saved.
export class History {
  constructor(cap) {
    this.cap = cap;
    this.entries = [];
    this.hi = -1;
    this.saved = null;
  }

  reset(entry) {
    this.entries = [entry];
    this.hi = 0;
    this.saved = entry;
  }

  get current() { return this.hi >= 0 ? this.entries[this.hi] : null; }
  get canUndo() { return this.hi > 0; }
  get canRedo() { return this.hi >= 0 && this.hi < this.entries.length - 1; }
  get dirty() { return this.hi >= 0 && this.entries[this.hi] !== this.saved; }
  get savedAt() { return this.entries.indexOf(this.saved); }

  commit(entry) {
    this.entries.length = this.hi + 1;
    this.entries.push(entry);
    if (this.entries.length > this.cap) this.entries.shift();
    this.hi = this.entries.length - 1;
    return entry;
  }

  undo() { return this.canUndo ? this.entries[--this.hi] : null; }
  redo() { return this.canRedo ? this.entries[++this.hi] : null; }

  markSaved(entry) { this.saved = entry; }
}
