// Keystrokes for the terminal, sent one request at a time. Separate requests can reach the back end
// out of order (the loopback server serves its connections side by side), so what is typed while
// one is on its way waits and goes in the next request, joined in the order it was typed.
export function orderedInput(send: (data: string) => Promise<unknown>): (data: string) => void {
  let waiting = "";
  let sending = false;
  const pump = async () => {
    sending = true;
    while (waiting) {
      const data = waiting;
      waiting = "";
      try {
        await send(data);
      } catch {
        // a lost keystroke is not retried: the shell shows what it received
      }
    }
    sending = false;
  };
  return (data) => {
    waiting += data;
    if (!sending) void pump();
  };
}
