"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, clipInfo, addProbedClip } = require("./support");

const near = (a, b) => Math.abs(a - b) < 1e-9;

function assertRange(got, want, label) {
  assert.ok(near(got.in, want[0]) && near(got.out, want[1]), `${label}: got ${got.in}..${got.out}, want ${want}`);
}

test("snap rounds to the nearest frame, halves up", () => {
  const page = loadPage();
  const cases = [
    [3.01, 25, 3.0],
    [3.02, 25, 3.04],
    [7.13, 25, 7.12],
    [1.0 / 50, 25, 0.04],
    [0, 25, 0],
  ];
  for (const [t, fps, want] of cases) assert.ok(near(page.snap(t, fps), want), `${t} -> ${page.snap(t, fps)}`);
});

test("In and Out from the playhead at 25 fps", () => {
  const cases = [
    // name, steps, expected selection (in, out), hasIn, hasOut
    { name: "In at 3.01", steps: [["time", 3.01], ["in"]], want: [3.0, 59.96], ends: [true, false] },
    { name: "Out at 7.13 without selection", steps: [["time", 7.13], ["out"]], want: [0, 7.12], ends: [false, true] },
    { name: "In then Out", steps: [["time", 2], ["in"], ["time", 5.96], ["out"]], want: [2, 5.96], ends: [true, true] },
    { name: "Out before In resets In", steps: [["time", 10], ["in"], ["time", 4], ["out"]], want: [0, 4], ends: [false, true] },
    { name: "In after Out resets Out", steps: [["time", 4], ["out"], ["time", 10], ["in"]], want: [10, 59.96], ends: [true, false] },
    { name: "In past the end is the last frame", steps: [["time", 60], ["in"]], want: [59.96, 59.96], ends: [true, false] },
  ];
  for (const c of cases) {
    const page = loadPage();
    const clip = addProbedClip(page);
    for (const [op, value] of c.steps) {
      if (op === "time") page.state.time = value;
      else if (op === "in") page.setIn();
      else page.setOut();
    }
    assertRange(clip.mark, c.want, c.name);
    if (!c.ends[0] || !c.ends[1]) {
      assert.equal(!!clip.mark.hasIn, c.ends[0], c.name);
      assert.equal(!!clip.mark.hasOut, c.ends[1], c.name);
    }
  }
});

test("both ends set put the part on the list; one end does not", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.state.time = 2;
  page.setIn();
  assert.equal(page.state.queue.length, 0);
  page.state.time = 5.96;
  page.setOut();
  assert.equal(page.state.queue.length, 1);
  const item = page.state.queue[0];
  assert.equal(clip.mark.queueId, item.id);
  assert.ok(near(item.in, 2) && near(item.out, 5.96));
  // moving In again moves the linked item with it
  page.state.time = 3;
  page.setIn();
  assert.ok(near(item.in, 3));
  assert.equal(page.state.queue.length, 1);
});

test("addPart: a ten-second part, shorter on short clips", () => {
  const cases = [
    // playhead, duration, fps, want in, want out
    [5, 60, 25, 5, 14.96],
    [0, 3, 25, 0, 0.96],
    [0, 0.5, 25, 0, 0.46],
    [59.99, 60, 25, 59.96, 59.96],
    [1.01, 20, 50, 1.02, 5.0],
  ];
  for (const [playhead, duration, fps, wantIn, wantOut] of cases) {
    const page = loadPage();
    const clip = addProbedClip(page, clipInfo({ duration, video: { fps } }));
    page.state.time = playhead;
    page.addPart();
    assertRange(clip.mark, [wantIn, wantOut], `${playhead}/${duration}@${fps}`);
    assert.equal(page.state.queue.length, 1, "listed at once");
    assert.equal(clip.mark.queueId, page.state.queue[0].id);
  }
});

test("a handle drag moves its edge by the pointer's move, never to the pointer", () => {
  const page = loadPage();
  const fps2398 = 24000 / 1001;
  const hour = 3600;
  const cases = [
    // name, kind, mark [in, out], pointer move in px on a 1000 px timeline, duration, fps, want
    { name: "press on the out handle without a move", kind: "out", mark: [5, 8.96], px: 0, duration: 60, fps: 25, want: 8.96 },
    { name: "press on the in handle without a move", kind: "in", mark: [5, 8.96], px: 0, duration: 60, fps: 25, want: 5 },
    { name: "an hour at 23.976 without a move", kind: "out", mark: [600, 900], px: 0, duration: hour, fps: fps2398, want: 900 },
    { name: "an off-frame last frame stays", kind: "out", mark: [0, 9.97], px: 0, duration: 10.01, fps: 25, want: 9.97 },
    { name: "out 10 px right", kind: "out", mark: [5, 8.96], px: 10, duration: 60, fps: 25, want: 9.56 },
    { name: "in 10 px left", kind: "in", mark: [5, 8.96], px: -10, duration: 60, fps: 25, want: 4.4 },
    { name: "a move under half a frame", kind: "in", mark: [5, 8.96], px: 0.3, duration: 60, fps: 25, want: 5 },
    { name: "out past the timeline's end", kind: "out", mark: [5, 8.96], px: 900, duration: 60, fps: 25, want: 59.96 },
    { name: "in past the timeline's start", kind: "in", mark: [5, 8.96], px: -900, duration: 60, fps: 25, want: 0 },
    { name: "in is held at out", kind: "in", mark: [5, 8.96], px: 200, duration: 60, fps: 25, want: 8.96 },
    { name: "out is held at in", kind: "out", mark: [5, 8.96], px: -200, duration: 60, fps: 25, want: 5 },
    { name: "an hour at 23.976, 1 px", kind: "in", mark: [600, 900], px: 1, duration: hour, fps: fps2398, want: (14472 * 1001) / 24000 },
  ];
  for (const c of cases) {
    const mark = { in: c.mark[0], out: c.mark[1] };
    const shift = page.shiftAtX(700, 700 + c.px, 1000, c.duration);
    const got = page.draggedEdge(c.kind, mark, mark[c.kind], shift, c.fps, c.duration - 1 / c.fps);
    assert.ok(Math.abs(got - c.want) < 1e-6, `${c.name}: got ${got}, want ${c.want}`);
    if (c.px === 0) assert.equal(got, mark[c.kind], `${c.name}: unchanged to the bit`);
  }
  assert.equal(page.shiftAtX(700, 800, 0, 60), 0, "a timeline without width moves nothing");
});

test("a part marked within half a frame of a pending item relinks to it", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.state.time = 5;
  page.addPart();
  page.addToExport();
  assert.equal(clip.mark, null);
  const cases = [
    // mark in, mark out, links to the first item?
    [5.01, 14.97, true],
    [5.019, 14.95, true],
    [5.021, 14.96, false],
    [5, 15.0, false],
  ];
  for (const [markIn, markOut, relinks] of cases) {
    const before = page.state.queue.length;
    clip.mark = { in: markIn, out: markOut, hasIn: true, hasOut: true };
    const item = page.linkToList(clip);
    if (relinks) {
      assert.equal(item.id, page.state.queue.find((q) => q.in === 5).id, `${markIn}`);
      assert.equal(page.state.queue.length, before);
      assert.ok(near(clip.mark.in, 5) && near(clip.mark.out, 14.96), "selection takes the item's values");
    } else {
      assert.equal(page.state.queue.length, before + 1, `${markIn}`);
      page.removeFromQueue(item.id);
    }
  }
});

test("a done item is never relinked; a failed one is", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.state.time = 5;
  page.addPart();
  page.addToExport();
  const item = page.state.queue[0];
  for (const [status, relinks] of [["done", false], ["running", false], ["failed", true], ["pending", true]]) {
    item.status = status;
    clip.mark = { in: 5, out: 14.96, hasIn: true, hasOut: true };
    const got = page.linkToList(clip);
    assert.equal(got === item, relinks, status);
    if (got !== item) page.state.queue = page.state.queue.filter((q) => q === item);
    clip.mark = null;
  }
});

test("Enter lists a half-marked selection and lets go of it", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.state.time = 58;
  page.setIn();
  page.addToExport();
  assert.equal(clip.mark, null);
  assert.equal(page.state.queue.length, 1);
  assert.ok(near(page.state.queue[0].in, 58) && near(page.state.queue[0].out, 59.96));
});

test("removing a listed item lets go of its selection; a running one stays", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.addPart();
  const item = page.state.queue[0];
  item.status = "running";
  page.removeFromQueue(item.id);
  assert.equal(page.state.queue.length, 1);
  assert.equal(clip.mark, null);
  item.status = "pending";
  page.removeFromQueue(item.id);
  assert.equal(page.state.queue.length, 0);
});

test("the list is sorted by clip position, then in point", () => {
  const page = loadPage();
  const a = addProbedClip(page, clipInfo({ path: "/m/a.mov" }));
  const b = addProbedClip(page, clipInfo({ path: "/m/b.mov" }));
  const mk = (clip, t) => {
    clip.mark = { in: t, out: t + 1, hasIn: true, hasOut: true };
    page.linkToList(clip);
    clip.mark = null;
  };
  mk(b, 1);
  mk(a, 20);
  mk(a, 3);
  mk(b, 0.5);
  const order = page.state.queue.map((q) => [q.clipId, q.in]);
  assert.deepEqual(order, [[a.id, 3], [a.id, 20], [b.id, 0.5], [b.id, 1]]);
  // an item whose clip is gone counts as position 0
  page.state.clips = page.state.clips.filter((c) => c !== b);
  page.sortQueue();
  assert.deepEqual(page.state.queue.map((q) => q.in), [0.5, 1, 3, 20]);
});

test("the job sends the end one frame past the last kept frame", () => {
  const cases = [
    [25, 2, 5.96, 6],
    [50, 1, 1.98, 2],
    [29.97002997002997, 0, 1 / 29.97002997002997 * 29, 1 / 29.97002997002997 * 30],
    [0, 2, 5.96, 6], // no frame rate counts as 25
  ];
  for (const [fps, inPoint, out, wantOut] of cases) {
    const page = loadPage();
    const clip = addProbedClip(page, clipInfo({ video: { fps } }));
    clip.mark = { in: inPoint, out, hasIn: true, hasOut: true };
    const item = page.linkToList(clip);
    const job = page.partJob(item);
    assert.equal(job.source, clip.path);
    assert.equal(job.inPoint, inPoint);
    assert.ok(near(job.outPoint, wantOut), `${fps}: ${job.outPoint}`);
    assert.equal(job.name, "");
    assert.equal(job.id, item.id);
  }
});

test("clip and item ids share one counter", async () => {
  const page = loadPage({ scan_paths: ({ paths }) => paths, probe_clip: ({ path }) => clipInfo({ path }) });
  await page.addPaths(["/m/a.mov"]);
  page.state.time = 1;
  page.addPart();
  await page.addPaths(["/m/b.mov"]);
  assert.deepEqual([page.state.clips[0].id, page.state.queue[0].id, page.state.clips[1].id], ["c1", "q2", "c3"]);
});

test("adding the same folder twice adds no clip twice", async () => {
  const page = loadPage({
    scan_paths: () => ["/card/A001.MXF", "/card/A002.MXF"],
    probe_clip: ({ path }) => clipInfo({ path }),
  });
  await page.addPaths(["/card"]);
  await page.addPaths(["/card"]);
  assert.deepEqual(page.state.clips.map((c) => c.path), ["/card/A001.MXF", "/card/A002.MXF"]);
  assert.equal(page.state.selectedClipId, page.state.clips[0].id);
  assert.equal(page.sent("probe_clip").length, 2);
  assert.equal(page.sent("allow_preview").length, 2);
});

test("probe and admission failures are kept as the clip's error", async () => {
  const page = loadPage({
    scan_paths: ({ paths }) => paths,
    probe_clip: ({ path }) => (path === "/m/bad.mov" ? Promise.reject("ffprobe could not read the file") : clipInfo({ path })),
    allow_preview: ({ path }) => (path === "/m/closed.mov" ? Promise.reject("Not a regular file") : null),
  });
  await page.addPaths(["/m/bad.mov", "/m/closed.mov", "/m/good.mov"]);
  const [bad, closed, good] = page.state.clips;
  assert.equal(bad.info, null);
  assert.equal(bad.error, "ffprobe could not read the file");
  assert.ok(closed.info, "a failed admission keeps the probe");
  assert.equal(closed.error, "Not a regular file");
  assert.equal(good.error, null);
  // the unreadable clip is never admitted
  assert.deepEqual(page.sent("allow_preview").map((a) => a.path), ["/m/closed.mov", "/m/good.mov"]);
});

test("removing clips asks only when unexported parts would go", async () => {
  const cases = [
    // clips to remove (by index), statuses of their items, expected question or null
    { remove: [0], items: [[0, "pending"]], ask: "This clip has parts on the export list. Remove anyway?" },
    { remove: [0, 1], items: [[0, "pending"]], ask: "1 of these clips has parts on the export list. Remove anyway?" },
    { remove: [0, 1, 2], items: [[0, "failed"], [2, "pending"]], ask: "2 of these clips have parts on the export list. Remove anyway?" },
    { remove: [0], items: [[0, "done"]], ask: null },
  ];
  for (const c of cases) {
    const page = loadPage();
    const asked = [];
    globalThis.kelvane.dialog.ask = (message, options) => {
      asked.push({ message, options });
      return Promise.resolve(true);
    };
    const clips = ["a", "b", "c", "d"].map((n) => addProbedClip(page, clipInfo({ path: `/m/${n}.mov` })));
    for (const [i, status] of c.items) {
      clips[i].mark = { in: 1, out: 2, hasIn: true, hasOut: true };
      page.linkToList(clips[i]).status = status;
      clips[i].mark = null;
    }
    await page.removeClips(c.remove.map((i) => clips[i].id));
    assert.equal(asked.length ? asked[0].message : null, c.ask);
    if (asked.length) {
      assert.deepEqual(asked[0].options, { title: "Remove clips", kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" });
    }
    assert.equal(page.state.clips.length, 4 - c.remove.length);
    assert.equal(page.state.queue.length, 0, "their items leave with them");
  }
});

test("cancelling the question keeps everything", async () => {
  const page = loadPage({ __ask: false });
  const clip = addProbedClip(page);
  page.addPart();
  await page.removeClips([clip.id]);
  assert.equal(page.state.clips.length, 1);
  assert.equal(page.state.queue.length, 1);
});

test("after removing the current clip the next one in its place becomes current", async () => {
  const cases = [
    // clips, current, removed, expected current (null: none)
    [["a", "b", "c"], "b", ["b"], "c"],
    [["a", "b", "c"], "c", ["c"], "b"],
    [["a", "b", "c"], "a", ["a", "b"], "c"],
    [["a", "b", "c"], "b", ["b", "c"], "a"],
    [["a"], "a", ["a"], null],
    [["a", "b", "c"], "a", ["c"], "a"],
  ];
  for (const [names, current, removed, want] of cases) {
    const page = loadPage();
    const byName = {};
    for (const n of names) byName[n] = addProbedClip(page, clipInfo({ path: `/m/${n}.mov` }));
    page.state.selectedClipId = byName[current].id;
    page.state.selectedIds = new Set([byName[current].id]);
    await page.removeClips(removed.map((n) => byName[n].id));
    const got = page.state.clips.find((c) => c.id === page.state.selectedClipId);
    assert.equal(got ? got.name : null, want ? `${want}.mov` : null, `${current} minus ${removed}`);
    if (got) assert.deepEqual([...page.state.selectedIds], [got.id]);
  }
});

test("shift and ctrl clicks on clip rows", () => {
  const page = loadPage();
  const clips = ["a", "b", "c", "d"].map((n) => addProbedClip(page, clipInfo({ path: `/m/${n}.mov` })));
  const ids = (names) => names.map((n) => clips["abcd".indexOf(n)].id);
  const selected = () => [...page.state.selectedIds].sort();
  page.clickClip(clips[1].id, false, false);
  page.clickClip(clips[3].id, true, false);
  assert.deepEqual(selected(), ids(["b", "c", "d"]));
  assert.equal(page.state.selectedClipId, clips[3].id);
  assert.equal(page.state.anchorId, clips[1].id, "a shift-click keeps the anchor");
  // ctrl takes the current clip out: the one that joined last becomes current
  page.clickClip(clips[0].id, false, true);
  assert.equal(page.state.selectedClipId, clips[0].id);
  page.clickClip(clips[0].id, false, true);
  assert.deepEqual(selected(), ids(["b", "c", "d"]));
  assert.equal(page.state.selectedClipId, clips[3].id);
  // ctrl on the only selected clip keeps it
  page.clickClip(clips[2].id, false, false);
  page.clickClip(clips[2].id, false, true);
  assert.deepEqual(selected(), ids(["c"]));
});

test("switching clips keeps each clip's playhead", () => {
  const page = loadPage();
  const a = addProbedClip(page, clipInfo({ path: "/m/a.mov" }));
  const b = addProbedClip(page, clipInfo({ path: "/m/b.mov" }));
  page.state.time = 12.5;
  page.selectOnly(b.id);
  assert.equal(a.time, 12.5);
  assert.equal(page.state.time, 0);
  page.state.time = 3;
  page.selectOnly(a.id);
  assert.equal(page.state.time, 12.5);
  assert.equal(b.time, 3);
});

test("a clip's strip is requested again when it is loaded incomplete", async () => {
  const page = loadPage({ strip_picture: ({ t }) => (t < 10 ? "data:image/jpeg;base64,AA==" : Promise.reject("no picture")) });
  const a = addProbedClip(page, clipInfo({ path: "/m/a.mov" }));
  const b = addProbedClip(page, clipInfo({ path: "/m/b.mov" }));
  page.selectOnly(b.id);
  page.selectOnly(a.id);
  await settle(200);
  assert.equal(a.thumbs.filter(Boolean).length, 4, "times below 10 s answered");
  const before = page.sent("strip_picture").filter((x) => x.path === "/m/a.mov").length;
  page.selectOnly(b.id);
  page.selectOnly(a.id);
  await settle(200);
  const after = page.sent("strip_picture").filter((x) => x.path === "/m/a.mov").length;
  assert.equal(after - before, 24);
  assert.ok(near(page.sent("strip_picture")[0].t, 60 * 0.5 / 24));
  assert.equal(page.sent("strip_picture")[0].width, 192);
});

test("a player report sent before the newest seek leaves the playhead where the seek put it", async () => {
  let answerSeek;
  const page = loadPage({ player_seek: () => new Promise((resolve) => (answerSeek = resolve)) });
  const clip = addProbedClip(page);
  page.state.previewMode = "native";
  page.seek(23.96);
  assert.deepEqual(page.sent("player_seek"), [{ t: 23.96, exact: true }]);

  // The player's report of the frame it was on, sent before it took the seek.
  page.onPlayerState({ time: 20, duration: 60, paused: true, eof: false });
  assert.ok(near(page.state.time, 23.96));
  page.setOut();
  assert.ok(near(clip.mark.out, 23.96));

  // Once the seek is answered, the player's reports move the playhead again.
  answerSeek(null);
  await settle();
  page.onPlayerState({ time: 24.5, duration: 60, paused: false, eof: false });
  assert.ok(near(page.state.time, 24.5));
  assert.equal(page.state.playing, true);
});
