// The job pool: bounds how many optimise calls of the job picker are open at once, and calls `onIdle` when a
// finished job leaves room for the next one.

export class TaskCluster {
  readonly maxSize: number;
  pendingCount = 0;
  onIdle: () => void = () => {};

  /** `logicalProcessors` is what the webview reports; one processor stays free, but never fewer than 2 jobs. */
  constructor(logicalProcessors: number) {
    this.maxSize = Math.max(logicalProcessors - 1, 2);
  }

  get available(): boolean {
    return this.pendingCount < this.maxSize;
  }

  addTask(job: Promise<unknown>): void {
    this.pendingCount += 1;
    const settle = () => {
      this.pendingCount -= 1;
      if (this.available) this.onIdle();
    };
    job.then(settle, settle);
  }
}
