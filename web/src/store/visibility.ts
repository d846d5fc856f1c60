// Which task cards are on screen: thumbnails of visible cards are computed before any result.

/** Watches one card; returns the function that stops watching (and forgets the card). */
export function observeTaskVisibility(
  element: Element,
  taskId: string,
  viewBoxTasks: Set<string>,
  onVisible: () => void,
): () => void {
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) {
          viewBoxTasks.add(taskId);
          onVisible();
        } else {
          viewBoxTasks.delete(taskId);
        }
      }
    },
    { threshold: 0.1 },
  );
  observer.observe(element);
  return () => {
    observer.disconnect();
    viewBoxTasks.delete(taskId);
  };
}
