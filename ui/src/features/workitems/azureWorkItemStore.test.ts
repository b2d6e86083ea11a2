import { beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../../core/notifications";
import { workItem as item } from "../../test/workItems";
import { createAzureWorkItemStore, type Invoke } from "./azureWorkItemStore";
import type { AzureConn, AzureWorkItem } from "./types";


const A: AzureConn = { token: "p1", organization: "acme", project: "Web" };
const B: AzureConn = { token: "p1", organization: "acme", project: "Other" };

// Answers the commands by name; a pending answer is released by hand.
function fake(answers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (name: string, a: Record<string, unknown>) => {
    calls.push([name, a]);
    const f = answers[name];
    if (!f) throw new Error(`no ${name}`);
    return f(a);
  }) as unknown as Invoke;
  return { invoke, calls };
}

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

beforeEach(() => useNotificationStore.getState().clearAll());

describe("the list", () => {
  it("sends the stored filters without empty fields, and the profile id as token", async () => {
    const f = fake({ azure_list_work_items: () => [item(1)] });
    const s = createAzureWorkItemStore(f.invoke);
    s.getState().setConnection(A);
    s.getState().setFilters({ state: "Active", assigned_to: "" });
    await s.getState().loadWorkItems(A);
    expect(f.calls[0]).toEqual(["azure_list_work_items", { token: "p1", organization: "acme", project: "Web", filter: { state: "Active" } }]);
    expect(s.getState().workItems.map((i) => i.id)).toEqual([1]);
  });

  it("drops an older answer that comes last, and an answer for another project", async () => {
    const slow = deferred<AzureWorkItem[]>();
    let n = 0;
    const f = fake({ azure_list_work_items: () => (n++ === 0 ? slow.promise : [item(2)]) });
    const s = createAzureWorkItemStore(f.invoke);
    s.getState().setConnection(A);
    const first = s.getState().loadWorkItems(A);
    await s.getState().loadWorkItems(A);
    slow.resolve([item(1)]);
    await first;
    expect(s.getState().workItems.map((i) => i.id)).toEqual([2]);

    const late = deferred<AzureWorkItem[]>();
    const g = fake({ azure_list_work_items: () => late.promise });
    const t = createAzureWorkItemStore(g.invoke);
    t.getState().setConnection(A);
    const p = t.getState().loadWorkItems(A);
    t.getState().setConnection(B);
    late.resolve([item(9)]);
    await p;
    expect(t.getState().workItems).toEqual([]);
    expect(t.getState().loading).toBe(false);
  });

  it("a failure is kept as the error and posted once", async () => {
    const f = fake({ azure_list_work_items: () => Promise.reject("Azure DevOps API error: Status 401 Unauthorized: no") });
    const s = createAzureWorkItemStore(f.invoke);
    s.getState().setConnection(A);
    await s.getState().loadWorkItems(A);
    expect(s.getState().error).toBe("Azure DevOps API error: Status 401 Unauthorized: no");
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(["Azure DevOps"]);
  });
});

describe("changes", () => {
  it("a state change and a field update show in the list, the children and the open item", async () => {
    const f = fake({
      azure_update_work_item_state: () => true,
      azure_update_work_item: (a) => item(a.id as number, { board_column: "Doing", title: "Renamed" }),
      azure_get_child_work_items: () => [item(3, { parent_id: 1 })],
    });
    const s = createAzureWorkItemStore(f.invoke);
    s.setState({ _conn: JSON.stringify(["p1", "acme", "Web"]), workItems: [item(1, { work_item_type: "Epic" }), item(3, { parent_id: 1 })] });
    s.getState().setCurrentWorkItem(s.getState().workItems[0]);
    await s.getState().loadChildItems(A, 1);
    expect(await s.getState().updateState(A, 3, "Active")).toBe(true);
    expect(s.getState().childItems[0].state).toBe("Active");
    expect(s.getState().workItems[1].state).toBe("Active");
    await s.getState().updateWorkItem(A, 3, { "System.BoardColumn": "Doing" });
    expect(f.calls.at(-1)).toEqual(["azure_update_work_item", { ...A, id: 3, fields: { "System.BoardColumn": "Doing" } }]);
    // The update answer has no relations: the known parent stays.
    expect(s.getState().workItems[1]).toMatchObject({ board_column: "Doing", title: "Renamed", parent_id: 1 });
  });

  it("a refused change keeps the item and says why", async () => {
    const f = fake({ azure_update_work_item_state: () => Promise.reject("Azure DevOps API error: Status 400 Bad Request: TF401320") });
    const s = createAzureWorkItemStore(f.invoke);
    s.setState({ _conn: JSON.stringify(["p1", "acme", "Web"]), workItems: [item(1)] });
    expect(await s.getState().updateState(A, 1, "Nope")).toBe(false);
    expect(s.getState().workItems[0].state).toBe("New");
    expect(useNotificationStore.getState().notifications[0].message).toContain("TF401320");
  });

  it("a child made from the open item joins its children", async () => {
    const f = fake({ azure_create_work_item: (a) => item(50, { title: a.title as string }) });
    const s = createAzureWorkItemStore(f.invoke);
    s.setState({ _conn: JSON.stringify(["p1", "acme", "Web"]), workItems: [item(1)] });
    s.getState().setCurrentWorkItem(item(1));
    const input = { workItemType: "Task", title: "Write it", description: null, assignedTo: null, iterationPath: null, priority: 2, parentId: 1 };
    await s.getState().createWorkItem(A, input);
    expect(f.calls[0]).toEqual(["azure_create_work_item", { ...A, ...input }]);
    expect(s.getState().childItems.map((i) => [i.id, i.parent_id])).toEqual([[50, 1]]);
    expect(s.getState().workItems.map((i) => i.id)).toEqual([50, 1]);
  });

  it("linked pull requests of an item no longer open are dropped, and failures say nothing", async () => {
    const slow = deferred<unknown>();
    const f = fake({ azure_get_work_item_linked_prs: () => slow.promise });
    const s = createAzureWorkItemStore(f.invoke);
    s.setState({ _conn: JSON.stringify(["p1", "acme", "Web"]) });
    s.getState().setCurrentWorkItem(item(1));
    const p = s.getState().loadLinkedPrs(A, 1);
    s.getState().setCurrentWorkItem(item(2));
    slow.resolve([{ id: 7 }]);
    await p;
    expect(s.getState().linkedPrs).toEqual([]);
    const g = fake({});
    const t = createAzureWorkItemStore(g.invoke);
    t.setState({ _conn: JSON.stringify(["p1", "acme", "Web"]) });
    await t.getState().loadLinkedPrs(A, 1);
    expect(useNotificationStore.getState().notifications).toEqual([]);
  });
});
