"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, clipInfo, addProbedClip } = require("./support");

test("the picture queue's choice: the current clip's strip first, foreign strips last", () => {
  const page = loadPage();
  const job = (kind, clipId) => ({ kind, clipId });
  const cases = [
    { name: "current strip before a poster", jobs: [job("poster", "c2"), job("strip", "c1")], current: "c1", want: 1 },
    { name: "first own strip", jobs: [job("strip", "c2"), job("poster", "c3"), job("strip", "c1"), job("strip", "c1")], current: "c1", want: 2 },
    { name: "a poster before foreign strips", jobs: [job("strip", "c2"), job("poster", "c3")], current: "c1", want: 1 },
    { name: "a part picture of another clip", jobs: [job("strip", "c2"), job("part", "c2")], current: "c1", want: 1 },
    { name: "only foreign strips: drop them", jobs: [job("strip", "c2"), job("strip", "c3")], current: "c1", want: -1 },
    { name: "no current clip, a strip", jobs: [job("strip", "c1")], current: null, want: -1 },
    { name: "no current clip, a poster", jobs: [job("strip", "c1"), job("poster", "c1")], current: null, want: 1 },
  ];
  for (const c of cases) assert.equal(page.nextPictureJob(c.jobs, c.current), c.want, c.name);
});

// Jobs whose end the test decides.
function heldJob(page, kind, clipId, log) {
  let finish;
  const done = new Promise((resolve) => (finish = resolve));
  const job = {
    kind,
    clipId,
    run: () => {
      log.push(`${kind} ${clipId}`);
      return done;
    },
  };
  page.queuePicture(job);
  return { finish };
}

test("two requests at most; leaving a clip lets other pictures go first and drops its strip", async () => {
  const page = loadPage();
  page.state.selectedClipId = "c1";
  const log = [];
  const strips = [0, 1, 2, 3].map(() => heldJob(page, "strip", "c1", log));
  const poster = heldJob(page, "poster", "c2", log);
  await settle();
  assert.deepEqual(log, ["strip c1", "strip c1"]);
  assert.equal(page.pictures.running, 2);
  page.state.selectedClipId = "c3";
  strips[0].finish();
  await settle();
  assert.deepEqual(log.slice(2), ["poster c2"], "the other clip's poster overtakes the strip");
  strips[1].finish();
  await settle();
  assert.equal(log.length, 3, "the strip of a clip that is no longer current is dropped");
  assert.equal(page.pictures.jobs.length, 0);
  poster.finish();
  await settle();
  assert.equal(page.pictures.running, 0);
});

test("a failed picture request does not stop the queue", async () => {
  const page = loadPage();
  page.state.selectedClipId = "c1";
  const log = [];
  for (let i = 0; i < 3; i++) {
    page.queuePicture({ kind: "poster", clipId: "c1", run: () => (log.push(i), Promise.reject("no picture")) });
  }
  await settle();
  assert.deepEqual(log, [0, 1, 2]);
  assert.equal(page.pictures.running, 0);
});

test("still requests: while one runs only the newest time waits", async () => {
  const pending = [];
  const page = loadPage({
    preview_frame: (args) => new Promise((resolve, reject) => pending.push({ args, resolve, reject })),
  });
  addProbedClip(page, clipInfo({ path: "/m/a.mxf" }));
  page.requestStill(1);
  page.requestStill(2);
  page.requestStill(3);
  page.requestStill(4);
  await settle();
  assert.deepEqual(pending.map((p) => p.args.t), [1]);
  pending[0].reject("no picture");
  await settle();
  assert.deepEqual(pending.map((p) => p.args.t), [1, 4], "a failure still lets the waiting time go");
  pending[1].resolve("data:image/jpeg;base64,AA==");
  await settle();
  assert.equal(pending.length, 2);
  page.requestStill(5);
  await settle();
  assert.deepEqual(pending.map((p) => p.args.t), [1, 4, 5]);
  assert.equal(pending[0].args.path, "/m/a.mxf");
  assert.ok(pending[0].args.width >= 1 && pending[0].args.width <= 1920);
});

test("a clip the native player reports it cannot show falls back to stills; reports of other clips do not", () => {
  const page = loadPage();
  page.state.native = true;
  const a = addProbedClip(page, clipInfo({ path: "/m/a.mov" }));
  const b = addProbedClip(page, clipInfo({ path: "/m/b.MTS" }));
  page.selectOnly(b.id);
  page.selectOnly(a.id);
  page.state.time = 2;
  page.selectOnly(b.id);
  assert.equal(page.state.previewMode, "native");
  assert.deepEqual(page.sent("player_load").map((x) => x.path), ["/m/b.MTS", "/m/a.mov", "/m/b.MTS"]);

  // A late report about the clip shown before, and malformed ones, change nothing.
  for (const report of [{ path: "/m/a.mov", error: "loadfile: loading failed" }, null, {}]) page.onPlayerFailed(report);
  assert.equal(page.state.previewMode, "native");
  assert.deepEqual(page.sent("preview_frame"), []);

  page.onPlayerFailed({ path: "/m/b.MTS", error: "The player cannot show this clip's pictures" });
  assert.equal(page.state.previewMode, "stills");
  assert.deepEqual(page.sent("preview_frame").map((x) => [x.path, x.t]), [["/m/b.MTS", 0]]);
  // In stills a further report is old news.
  page.onPlayerFailed({ path: "/m/b.MTS", error: "loadfile: loading failed" });
  assert.equal(page.sent("preview_frame").length, 1);
});

test("a press that moves 4 px is still a click; 5 px is a scrub", () => {
  const page = loadPage();
  const cases = [
    [100, 100, true],
    [100, 104, true],
    [100, 96, true],
    [100, 105, false],
    [100, 95, false],
  ];
  for (const [start, x, click] of cases) assert.equal(page.isClickNotDrag(start, x), click, `${start} -> ${x}`);
});

test("time at a pointer position on the timeline", () => {
  const page = loadPage();
  const cases = [
    // x, left, width, duration, want
    [100, 100, 800, 60, 0],
    [500, 100, 800, 60, 30],
    [900, 100, 800, 60, 60],
    [20, 100, 800, 60, 0],
    [2000, 100, 800, 60, 60],
    [500, 100, 0, 60, 0],
  ];
  for (const [x, left, width, duration, want] of cases) assert.equal(page.timeAtX(x, left, width, duration), want, `${x}`);
});

test("the native video sits 16 px inside the stage", () => {
  const page = loadPage();
  assert.deepEqual(page.videoRect({ left: 432, top: 68, width: 992, height: 640 }), { x: 448, y: 84, w: 960, h: 608 });
  assert.deepEqual(page.videoRect({ left: 0, top: 0, width: 20, height: 30 }), { x: 16, y: 16, w: 1, h: 1 });
});
