"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, clipInfo, addProbedClip } = require("./support");

test("sidebar width limits follow the window", () => {
  const page = loadPage();
  const cases = [
    // wanted, window width, applied
    [420, 1440, 420],
    [5000, 1440, 708],
    [100, 1440, 260],
    [420, 1024, 292],
    [270.4, 1024, 270],
    [300, 991, 260],
    [300, 800, 260],
    [2000, 2560, 1408],
  ];
  for (const [px, width, want] of cases) assert.equal(page.clampSidebar(px, width), want, `${px} in ${width}`);
});

test("a stored sidebar width is used only when it is a number other than 0", () => {
  const page = loadPage();
  const cases = [
    [null, null],
    ["", null],
    ["abc", null],
    ["0", null],
    ["5000", 5000],
    ["300", 300],
    ["312.5", 312.5],
  ];
  for (const [text, want] of cases) assert.equal(page.storedWidth(text), want, String(text));
});

test("the quit question counts parts", () => {
  const page = loadPage();
  assert.equal(page.quitMessage(1), "1 part on the export list hasn't been exported. Quit anyway?");
  assert.equal(page.quitMessage(2), "2 parts on the export list haven't been exported. Quit anyway?");
  assert.equal(page.quitMessage(17), "17 parts on the export list haven't been exported. Quit anyway?");
});

function key(k, mods = {}) {
  return { key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, ...mods };
}

function threeClips(page) {
  return ["a", "b", "c"].map((n) => addProbedClip(page, clipInfo({ path: `/m/${n}.mov` })));
}

test("keys: selection, info view and clip moves", async () => {
  const page = loadPage();
  assert.equal(page.handleKey(key("a", { ctrlKey: true })), false, "Ctrl+A without clips is left alone");
  assert.equal(page.handleKey(key("i", { ctrlKey: true })), true, "Ctrl+I is handled even without a clip");
  assert.equal(page.state.infoOpen, false);
  assert.equal(page.handleKey(key("ArrowDown")), true);
  const [a, b, c] = threeClips(page);
  page.state.selectedClipId = null;
  page.state.selectedIds = new Set();
  assert.equal(page.handleKey(key("ArrowUp")), true, "up with no current clip is handled");
  assert.equal(page.state.selectedClipId, null);
  page.handleKey(key("ArrowDown"));
  assert.equal(page.state.selectedClipId, a.id, "down with no current clip takes the first");
  page.handleKey(key("ArrowUp"));
  assert.equal(page.state.selectedClipId, a.id, "nothing before the first");
  page.handleKey(key("ArrowDown"));
  page.handleKey(key("ArrowDown"));
  page.handleKey(key("ArrowDown"));
  assert.equal(page.state.selectedClipId, c.id, "nothing after the last");
  assert.equal(page.handleKey(key("A", { metaKey: true, shiftKey: true })), true);
  assert.deepEqual([...page.state.selectedIds].sort(), [a.id, b.id, c.id].sort());
  page.handleKey(key("ArrowUp"));
  assert.deepEqual([...page.state.selectedIds], [b.id]);

  assert.equal(page.handleKey(key("I", { ctrlKey: true })), true);
  assert.equal(page.state.infoOpen, true);
  assert.equal(page.handleKey(key("i")), false, "marking keys rest while the info view is open");
  assert.equal(b.mark, null);
  page.handleKey(key("ArrowDown"));
  assert.equal(page.state.selectedClipId, c.id, "up and down still move through the clips");
  assert.equal(page.handleKey(key("Escape")), true);
  assert.equal(page.state.infoOpen, false);
  assert.equal(page.handleKey(key(" ", { ctrlKey: true })), false, "Ctrl+Space does nothing");
  assert.equal(page.handleKey(key("q", { ctrlKey: true })), false);
  await settle();
});

test("keys: marking and moving on the current clip", () => {
  const page = loadPage();
  const [clip] = threeClips(page);
  page.state.time = 3.01;
  const cases = [
    [key("I", { shiftKey: true }), () => [clip.mark.in, clip.mark.hasIn], [3, true]],
    [key("ArrowRight"), () => Math.round(page.state.time * 100) / 100, 3.05],
    [key("ArrowLeft", { shiftKey: true }), () => Math.round(page.state.time * 100) / 100, 2.05],
    // an Out before the In starts the selection at 0: the In was not kept
    [key("o"), () => [clip.mark.in, Math.round(clip.mark.out * 100) / 100, clip.mark.hasIn, page.state.queue.length], [0, 2.04, false, 0]],
    [key("Escape"), () => clip.mark, null],
    [key("p"), () => [clip.mark.in, page.state.queue.length], [2.04, 1]],
    [key("o"), () => [clip.mark.in, clip.mark.out, page.state.queue.length], [2.04, 2.04, 1]],
    [key("Enter"), () => [clip.mark, page.state.queue.length], [null, 1]],
    [key("x"), () => page.state.queue.length, 1],
  ];
  for (const [event, read, want] of cases) {
    const handled = page.handleKey(event);
    assert.equal(handled, event.key !== "x", `${event.key} handled`);
    assert.deepEqual(read(), want, event.key);
  }
  assert.equal(page.handleKey(key("i", { target: { closest: () => ({}) } })), false, "keys typed into a text field");
});

test("keys: nothing happens on a clip that is not probed", () => {
  const page = loadPage();
  const clip = page.newClip("/m/a.mov");
  page.state.clips.push(clip);
  page.state.selectedClipId = clip.id;
  page.state.selectedIds = new Set([clip.id]);
  for (const k of [" ", "i", "o", "p", "Enter", "ArrowLeft"]) assert.equal(page.handleKey(key(k)), false, k);
  assert.equal(page.handleKey(key("i", { ctrlKey: true })), true);
  assert.equal(page.state.infoOpen, false);
  assert.equal(clip.mark, null);
});

test("Backspace removes the selected clips, but not during an export", async () => {
  const page = loadPage();
  const [a, b, c] = threeClips(page);
  page.state.selectedIds = new Set([a.id, c.id]);
  page.state.exporting = true;
  assert.equal(page.handleKey(key("Backspace")), false);
  await settle();
  assert.equal(page.state.clips.length, 3);
  page.state.exporting = false;
  assert.equal(page.handleKey(key("Delete", { shiftKey: true })), true);
  await settle();
  assert.deepEqual(page.state.clips.map((x) => x.id), [b.id]);
  assert.equal(page.state.selectedClipId, b.id);
});
