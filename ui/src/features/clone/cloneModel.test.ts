import { describe, expect, it } from "vitest";
import { cloneTarget, cloneTargetName, FALLBACK_REPO_NAME, formatSize, normaliseDepth, stageSubtitle } from "./cloneModel";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [5 * 1024 * 1024 + 200 * 1024, "5.2 MB"],
    [3 * 1024 ** 3, "3 GB"],
    [2 * 1024 ** 4, "2048 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("cloneTargetName", () => {
  it.each([
    ["https://host/team/project.git", "project"],
    ["https://host/team/project.git/", "project"],
    ["git@host:team/project.git", "project"],
    ["file:///srv/git/Project.GIT", "Project"],
    ["/srv/git/plain", "plain"],
    ["https://host/", "host"],
    ["", FALLBACK_REPO_NAME],
    ["https://host/..", FALLBACK_REPO_NAME],
  ])("%s names %s", (url, name) => expect(cloneTargetName(url)).toBe(name));
});

describe("cloneTarget", () => {
  it.each([
    ["the folder holds the clone", "/w", "project", "/w/project"],
    ["a trailing slash is dropped", "/w/", "project", "/w/project"],
    ["blanks around a typed folder are dropped", " /elsewhere/x ", "p", "/elsewhere/x/p"],
  ])("%s", (_n, folder, name, target) => expect(cloneTarget(folder, name)).toBe(target));
});

describe("normaliseDepth", () => {
  it.each([
    ["0", 1],
    ["-3", 1],
    ["abc", 1],
    ["", 1],
    ["5", 5],
    ["12000", 9999],
    [0, 1],
  ])("%s gives %d", (input, depth) => expect(normaliseDepth(input)).toBe(depth));
});

describe("stageSubtitle", () => {
  it.each([
    [{ stage: "downloading", received_objects: 3, total_objects: 10, received_bytes: 2048, percent: 30 }, "Downloading objects: 3 / 10 (2 KB)"],
    [{ stage: "downloading", received_objects: 3, total_objects: 10, received_bytes: 0, percent: 30 }, "Downloading objects: 3 / 10"],
  ])("%o", (p, text) => expect(stageSubtitle(p)).toBe(text));
});
