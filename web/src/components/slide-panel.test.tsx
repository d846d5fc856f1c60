// The slide panel keeps the page from scrolling while any panel is shown and starts fresh at each opening.
import { act, cleanup, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SlidePanel } from '@/components/slide-panel';
import { TooltipProvider } from '@/components/ui/tooltip';

function Counter() {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount(count + 1)}>
      count {count}
    </button>
  );
}

function Panels({ first, second }: { first: boolean; second: boolean }) {
  return (
    <TooltipProvider>
      <SlidePanel show={first} onClose={() => {}}>
        <Counter />
      </SlidePanel>
      <SlidePanel show={second} onClose={() => {}}>
        second
      </SlidePanel>
    </TooltipProvider>
  );
}

const bodyLocked = () => /^lock-scroll/.test(document.body.getAttribute('class') ?? '');

describe('SlidePanel', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('keeps the body locked until the last shown panel is hidden', () => {
    const { rerender } = render(<Panels first second />);
    expect(document.body.classList.length).toBe(2);
    rerender(<Panels first={false} second />);
    expect(bodyLocked()).toBe(true);
    rerender(<Panels first={false} second={false} />);
    expect(bodyLocked()).toBe(false);
  });

  it('removes its content once it has left, so it starts fresh when shown again', () => {
    vi.useFakeTimers();
    const { rerender } = render(<Panels first second={false} />);
    act(() => screen.getByText('count 0').click());
    expect(screen.getByText('count 1')).toBeInTheDocument();
    rerender(<Panels first={false} second={false} />);
    act(() => vi.advanceTimersByTime(200));
    expect(screen.queryByText(/count/)).toBeNull();
    rerender(<Panels first second={false} />);
    expect(screen.getByText('count 0')).toBeInTheDocument();
  });
});
