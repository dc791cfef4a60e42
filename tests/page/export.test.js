"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, settle, clipInfo, partResult, addProbedClip } = require("./support");

function listPart(page, clip, from, to) {
  clip.mark = { in: from, out: to, hasIn: true, hasOut: true };
  const item = page.linkToList(clip);
  clip.mark = null;
  return item;
}

test("problem sentence of a failed part", () => {
  const page = loadPage();
  const bad = (note) => ({ index: 0, kind: "Video", packets: 1, bytes: 1, identical: false, ok: false, note });
  const cases = [
    [{ error: "Could not start /x/ffmpeg: No such file" }, "Could not start /x/ffmpeg: No such file."],
    [{ error: null, problem: "Video packets differ at 12.", deleted: true }, "Video packets differ at 12. The unfinished file was deleted."],
    [{ problem: "Timecode differs", deleted: true }, "Timecode differs. The unfinished file was deleted."],
    [{ checks: [{ ok: true, note: "fine" }, bad("3 packets missing")] }, "3 packets missing."],
    [{ error: "Cancelled" }, "Cancelled."],
    [{ problem: "  Really?  " }, "Really?"],
    [{ problem: "Stop!" }, "Stop!"],
    [{ error: "", problem: null, checks: [] }, "Failed."],
    [{ deleted: true }, "Failed. The unfinished file was deleted."],
  ];
  for (const [over, want] of cases) {
    const r = partResult({ ok: false, output: null, error: null, problem: null, checks: [], deleted: false, ...over });
    assert.equal(page.problemSentence(r), want);
  }
});

test("check text of a done part", () => {
  const page = loadPage();
  assert.equal(
    page.checkedText(partResult({ output: "/out/C0001_part1.MXF" })),
    [
      "Picture and sound copied without re-encoding.",
      "Checked:",
      "· All 2 tracks are there, every packet identical to the original byte for byte",
      "· Nothing missing, nothing marked to skip",
      "· Sound in sync with the picture",
      "· Timecode read back from the part, same as the original",
      "· Camera metadata kept (only length and timecode updated)",
      "· The camera's own MXF wrapper kept (length, timecode and IDs updated)",
      "· GStreamer sees the same video and audio tracks",
    ].join("\n")
  );
  const videoOnly = partResult({
    checks: [{ index: 0, kind: "Video", packets: 10, bytes: 100, identical: true, ok: true, note: null }],
    timecodeChecked: false,
    cameraData: false,
    readable: null,
  });
  assert.equal(
    page.checkedText(videoOnly),
    [
      "Picture copied without re-encoding.",
      "Checked:",
      "· The track is there, every packet identical to the original byte for byte",
      "· Nothing missing, nothing marked to skip",
    ].join("\n")
  );
  // a sound track without packets is no sound
  const silent = partResult({ checks: [{ kind: "Video", packets: 5, ok: true }, { kind: "Audio", packets: 0, ok: true }] });
  assert.ok(page.checkedText(silent).startsWith("Picture copied without re-encoding.\n"));
  assert.ok(!page.checkedText(silent).includes("Sound in sync"));
});

test("row details by status", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  const item = listPart(page, clip, 2, 5.96);
  const short = listPart(page, clip, 10, 10.48);
  const cases = [
    [item, { status: "pending" }, "4.0 s · about 20.0 MB"],
    [short, { status: "pending" }, "13 frames · about 2.6 MB"],
    [item, { status: "failed", result: partResult({ ok: false }) }, "4.0 s · about 20.0 MB"],
    [item, { status: "running", phase: "waiting" }, "4.0 s · Waiting"],
    [item, { status: "running", phase: "prepare" }, "4.0 s · Waiting"],
    [item, { status: "running", phase: "copy" }, "4.0 s · Copying"],
    [item, { status: "running", phase: "verify" }, "4.0 s · Checking"],
    [item, { status: "running", phase: "done" }, "4.0 s · Checking"],
    [item, { status: "done", result: partResult() }, "4.0 s · 20.1 MB"],
    // within half a frame: the marked range
    [item, { status: "done", result: partResult({ cutStart: 2.01, cutEnd: 6.01 }) }, "4.0 s · 20.1 MB"],
    // a Long-GOP cut widened to anchor frames: the real range
    [item, { status: "done", result: partResult({ cutStart: 1.52, cutEnd: 6.48, startTc: "10:00:01:13" }) }, "from 10:00:01:13 · 5.0 s · 20.1 MB"],
    [item, { status: "done", result: partResult({ cutStart: 1.52, cutEnd: 6, startTc: null }) }, "from 00:01.52 · 4.5 s · 20.1 MB"],
  ];
  for (const [it, over, want] of cases) {
    Object.assign(it, { phase: "", result: null }, over);
    assert.equal(page.rowDetail(it, clip), want, JSON.stringify(over).slice(0, 80));
  }
});

test("summary over the parts not yet exported", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  const a = listPart(page, clip, 0, 3.96);
  const b = listPart(page, clip, 10, 13.96);
  const c = listPart(page, clip, 20, 29.96);
  const shown = [a, b, c].map((item) => ({ item, clip }));
  assert.equal(page.queueSummary(shown), "3 to export · 00:18 · about 90.0 MB");
  c.status = "done";
  assert.equal(page.queueSummary(shown), "2 to export · 00:08 · about 40.0 MB");
  a.status = b.status = "done";
  assert.equal(page.queueSummary(shown), "");
  const noRate = addProbedClip(page, clipInfo({ path: "/m/n.mov", bitRate: null }));
  const d = listPart(page, noRate, 0, 0.96);
  assert.equal(page.queueSummary([{ item: d, clip: noRate }]), "1 to export · 00:01 · about –");
});

test("outcome line of a run", () => {
  const page = loadPage();
  const cases = [
    [{ exported: ["/o/a.mov"], failed: 1, folder: "/o" }, { ok: false, text: "1 of 2 parts exported · 1 failed", show: true }],
    [{ exported: [], failed: 2, folder: "/o" }, { ok: false, text: "0 of 2 parts exported · 2 failed", show: false }],
    [{ exported: ["/o/a.mov"], failed: 0, folder: "/media/Day 1/" }, { ok: true, text: "1 part copied without re-encoding to ", folder: "Day 1", show: true }],
    [{ exported: ["/o/a", "/o/b"], failed: 0, folder: "/" }, { ok: true, text: "2 parts copied without re-encoding to ", folder: "the folder", show: true }],
    [{ exported: [], failed: 0, folder: "/o" }, null],
    [null, null],
  ];
  for (const [run, want] of cases) assert.deepEqual(page.exportOutcome(run), want);
});

// An export run whose engine answers as `engine` says, sending results
// through the page's own event handler.
function exportPage(engine) {
  const page = loadPage({
    export_parts: ({ job }) => engine(page, job),
    __folder: "/out",
  });
  page.messages = [];
  globalThis.kelvane.dialog.message = (m) => (page.messages.push(m), Promise.resolve());
  return page;
}

test("a run sends the job, marks rows and builds the outcome", async () => {
  const page = exportPage((p, job) => {
    for (const part of job.parts) {
      p.onExportProgress({ id: part.id, phase: "copy", fraction: 0.5 });
      p.onExportResult(partResult({ id: part.id, ok: part.inPoint === 2, output: part.inPoint === 2 ? "/out/a_1.mov" : null }));
    }
    return [];
  });
  const clip = addProbedClip(page);
  const first = listPart(page, clip, 2, 5.96);
  const second = listPart(page, clip, 20, 23.96);
  page.state.outDir = "/out";
  await page.runExport();
  const [{ job }] = page.sent("export_parts");
  assert.equal(job.outDir, "/out");
  assert.equal(job.handles, 0);
  assert.deepEqual(
    job.parts.map((p) => [p.id, p.source, p.inPoint, Math.round(p.outPoint * 1e9) / 1e9, p.name]),
    [
      [first.id, clip.path, 2, 6, ""],
      [second.id, clip.path, 20, 24, ""],
    ]
  );
  assert.deepEqual([first.status, second.status], ["done", "failed"]);
  assert.equal(first.phase, "copy");
  assert.equal(page.state.exporting, false);
  assert.deepEqual(page.state.lastRun, { exported: ["/out/a_1.mov"], failed: 1, folder: "/out" });
  assert.equal(page.exportOutcome(page.state.lastRun).text, "1 of 2 parts exported · 1 failed");
  // the failed part is exported again by the next run, the done one is not
  assert.deepEqual(page.toExport(), [second]);
});

test("a cancelled run keeps finished parts and returns the others to pending", async () => {
  const page = exportPage((p, job) => {
    p.onExportResult(partResult({ id: job.parts[0].id }));
    p.onExportProgress({ id: job.parts[1].id, phase: "copy", fraction: 0.3 });
    return [];
  });
  const clip = addProbedClip(page);
  const a = listPart(page, clip, 2, 5.96);
  const b = listPart(page, clip, 20, 23.96);
  page.state.outDir = "/out";
  await page.runExport();
  assert.deepEqual([a.status, b.status], ["done", "pending"]);
  assert.equal(b.phase, "");
  assert.equal(b.fraction, 0);
});

test("a rejected run is shown as Export stopped and its parts stay pending", async () => {
  const page = exportPage(() => Promise.reject("Kelvane does not write parts onto a camera card."));
  const clip = addProbedClip(page);
  const a = listPart(page, clip, 2, 5.96);
  page.state.outDir = "/media/CARD/PRIVATE";
  await page.runExport();
  await settle();
  assert.deepEqual(page.messages, ["Export stopped: Kelvane does not write parts onto a camera card."]);
  assert.equal(a.status, "pending");
  assert.equal(page.exportOutcome(page.state.lastRun), null);
});

test("without a folder the chooser asks first; cancelling it exports nothing", async () => {
  for (const [folder, exported] of [[null, false], ["/chosen", true]]) {
    const page = exportPage(() => []);
    const opened = [];
    globalThis.kelvane.dialog.open = (options) => (opened.push(options), Promise.resolve(folder));
    listPart(page, addProbedClip(page), 2, 5.96);
    await page.runExport();
    assert.deepEqual(opened, [{ title: "Save parts to", directory: true, multiple: false, defaultPath: undefined }]);
    assert.equal(page.sent("export_parts").length, exported ? 1 : 0);
    if (exported) assert.equal(page.sent("export_parts")[0].job.outDir, "/chosen");
  }
});

test("the run lets go of a selection linked to one of its parts", async () => {
  let during;
  const page = exportPage((p) => {
    during = { mark: clip.mark, status: item.status, phase: item.phase };
    return [];
  });
  const clip = addProbedClip(page);
  page.state.time = 2;
  page.addPart();
  const item = page.state.queue[0];
  page.state.outDir = "/out";
  await page.runExport();
  assert.deepEqual(during, { mark: null, status: "running", phase: "waiting" });
});

test("progress and results for unknown ids are ignored", () => {
  const page = loadPage();
  const item = listPart(page, addProbedClip(page), 2, 5.96);
  page.onExportProgress({ id: "q99", phase: "copy", fraction: 0.5 });
  page.onExportResult(partResult({ id: "q99" }));
  assert.equal(item.phase, "");
  assert.equal(item.status, "pending");
});

test("the pending count is sent only when it changes", () => {
  const page = loadPage();
  const clip = addProbedClip(page);
  page.reportPending();
  page.state.time = 2;
  page.addPart();
  page.reportPending();
  page.reportPending();
  page.state.time = 20;
  page.addPart();
  page.reportPending();
  page.state.queue[0].status = "done";
  page.reportPending();
  page.reportPending();
  assert.deepEqual(page.sent("set_pending_exports").map((a) => a.count), [0, 1, 2, 1]);
  assert.equal(clip.mark.queueId, page.state.queue[1].id);
});

test("a clip removed while its part exports: the part is dropped when it stops and never counted", async () => {
  let removeDuringRun;
  const page = exportPage(async (p, job) => {
    await removeDuringRun();
    assert.equal(p.pendingCount(), 1, "only the other clip's part is counted");
    p.onExportResult(partResult({ id: job.parts[0].id }));
    assert.equal(p.state.queue.some((q) => q.id === job.parts[0].id), false, "dropped at its result");
    return [];
  });
  const gone = addProbedClip(page, clipInfo({ path: "/m/gone.mov" }));
  const kept = addProbedClip(page, clipInfo({ path: "/m/kept.mov" }));
  listPart(page, gone, 2, 5.96);
  listPart(page, gone, 10, 13.96);
  const keptItem = listPart(page, kept, 2, 5.96);
  removeDuringRun = () => page.removeClips([gone.id]);
  page.state.outDir = "/out";
  await page.runExport();
  // the second part of the removed clip got no result: it leaves when the run ends
  assert.deepEqual(page.state.queue, [keptItem]);
  assert.equal(keptItem.status, "pending");
  assert.equal(page.pendingCount(), 1);
  assert.deepEqual(page.state.lastRun, { exported: ["/out/A001_part1.mov"], failed: 0, folder: "/out" });
});

test("a part's picture follows the in point its handle is finally released at", async () => {
  const picture = (t) => `data:image/jpeg;base64,${t}`;
  const cases = [
    // name, live in points while the first picture loads, in point on release, answers kept in order, requests
    { name: "not moved", away: [], release: 5, want: picture(5), asked: [5] },
    { name: "away and back to the same frame", away: [7, 9.4], release: 5, want: picture(5), asked: [5] },
    { name: "released elsewhere", away: [7], release: 7, want: picture(7), asked: [5, 7] },
  ];
  for (const c of cases) {
    const held = [];
    const page = loadPage({ part_picture: ({ t }) => new Promise((resolve) => held.push(() => resolve(picture(t)))) });
    const clip = addProbedClip(page);
    page.state.time = 5;
    page.addPart();
    const item = page.state.queue[0];
    await settle();
    // The handle is dragged live; the first picture arrives meanwhile.
    for (const t of c.away) {
      clip.mark.in = t;
      page.syncLinked(clip, false);
    }
    held[0]();
    await settle();
    clip.mark.in = c.release;
    page.syncLinked(clip, true);
    await settle();
    for (const answer of held.slice(1)) answer();
    await settle();
    assert.equal(item.thumb, c.want, c.name);
    assert.deepEqual(page.sent("part_picture").map((a) => a.t), c.asked, c.name);
  }
});
