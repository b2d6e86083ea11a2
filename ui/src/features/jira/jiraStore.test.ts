import { beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../../core/notifications";
import type { JiraApi } from "./jiraApi";
import { createJiraStore } from "./jiraStore";
import type { JiraIssue } from "./types";

const issue = (key: string, status = "To Do"): JiraIssue => ({
  key,
  summary: "s",
  description: null,
  status,
  status_category: status,
  assignee: null,
  reporter: null,
  priority: null,
  issue_type: "Bug",
  project_key: "ABC",
  created: "",
  updated: "",
  url: `https://x/browse/${key}`,
});

function fakeApi(over: Partial<JiraApi> = {}): JiraApi {
  return {
    listIssues: vi.fn(async () => [issue("ABC-1"), issue("ABC-2")]),
    getIssue: vi.fn(async (_p, key) => issue(key, "Done")),
    getTransitions: vi.fn(async () => [{ id: "31", name: "Done", to_status: "Done" }]),
    transitionIssue: vi.fn(async () => true),
    saveCredentials: vi.fn(async () => null),
    createBranch: vi.fn(async () => true),
    ...over,
  };
}

beforeEach(() => useNotificationStore.getState().clearAll());

describe("loading issues", () => {
  it.each([
    ["Jira credentials not configured", false, null, 0],
    ["Token not configured", false, null, 0],
    ["Error listing Jira issues: Jira API error: Status 401 Unauthorized: x", true, "Error listing Jira issues: Jira API error: Status 401 Unauthorized: x", 1],
  ])("failure %s", async (message, configured, error, notes) => {
    const store = createJiraStore(fakeApi({ listIssues: vi.fn(async () => Promise.reject(message)) }));
    await store.getState().loadIssues("p", null);
    expect(store.getState().isConfigured).toBe(configured);
    expect(store.getState().error).toBe(error);
    const list = useNotificationStore.getState().notifications;
    expect(list.length).toBe(notes);
    if (notes) expect(list[0]).toMatchObject({ type: "error", title: "Jira", message });
  });

  it("keeps the newer answer when an older one comes late", async () => {
    let release: (v: JiraIssue[]) => void = () => {};
    const api = fakeApi({
      listIssues: vi
        .fn()
        .mockImplementationOnce(() => new Promise<JiraIssue[]>((r) => (release = r)))
        .mockImplementationOnce(async () => [issue("NEW-1")]),
    });
    const store = createJiraStore(api);
    const slow = store.getState().loadIssues("p", "old");
    await store.getState().loadIssues("p", "new");
    release([issue("OLD-1")]);
    await slow;
    expect(store.getState().issues.map((i) => i.key)).toEqual(["NEW-1"]);
    expect(store.getState().loading).toBe(false);
  });
});

describe("transitions", () => {
  it("a carried out transition refreshes the open issue and its row", async () => {
    const store = createJiraStore(fakeApi());
    await store.getState().loadIssues("p", null);
    store.getState().setCurrentIssue(issue("ABC-2"));
    expect(await store.getState().transitionIssue("p", "ABC-2", "31")).toBe(true);
    expect(store.getState().currentIssue?.status).toBe("Done");
    expect(store.getState().issues.map((i) => i.status)).toEqual(["To Do", "Done"]);
  });

  it("a refused transition changes nothing and answers false", async () => {
    const store = createJiraStore(fakeApi({ transitionIssue: vi.fn(async () => Promise.reject("Error transitioning Jira issue: no")) }));
    await store.getState().loadIssues("p", null);
    store.getState().setCurrentIssue(issue("ABC-2"));
    expect(await store.getState().transitionIssue("p", "ABC-2", "99")).toBe(false);
    expect(store.getState().currentIssue?.status).toBe("To Do");
    expect(store.getState().issues.map((i) => i.status)).toEqual(["To Do", "To Do"]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ title: "Jira", type: "error" });
  });
});
