import { relativeTime as ago } from "../../core/relativeTime";

// How long ago a GitLab time was, in the short words of the lists.
export const relativeTime = (date: string, now = Date.now()) => ago(date, now, "months");

export const capitalised = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
