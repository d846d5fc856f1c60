// The card's native format select with a task whose output format is none of the offered ones (a same-format
// profile on an input the page cannot write): no offered entry may look chosen, or picking it fires no change.
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test, vi } from 'vitest';
import { InlineSelect } from '@/components/inline-select';
import { formatLabel, OUTPUT_FORMATS } from '@/lib/formats';
import type { ImageFormat } from '@/lib/types';

const OPTIONS = OUTPUT_FORMATS.map((format) => ({ value: format, label: formatLabel(format) }));

afterEach(cleanup);

test.each(['TIFF', 'BMP', 'PNM'] as ImageFormat[])('a %s task shows no format and every offered entry is a change', async (format) => {
  const onChange = vi.fn();
  const { container } = render(<InlineSelect value={format} options={OPTIONS} onChange={onChange} aria-label="format" />);
  const select = screen.getByLabelText<HTMLSelectElement>('format');
  expect(select.value).toBe('');
  expect(select.selectedOptions[0]).toMatchObject({ disabled: true, hidden: true });
  expect(container.querySelector('.truncate')!.textContent).toBe('');

  await userEvent.selectOptions(select, 'JPEG');
  expect(onChange).toHaveBeenCalledExactlyOnceWith('JPEG');
});

test('an offered value is shown and chosen, without the empty entry', () => {
  render(<InlineSelect value={'WEBP' as ImageFormat} options={OPTIONS} onChange={() => {}} aria-label="format" />);
  const select = screen.getByLabelText<HTMLSelectElement>('format');
  expect(select.value).toBe('WEBP');
  expect(select.options).toHaveLength(OUTPUT_FORMATS.length);
  expect(screen.getByText('WEBP', { selector: 'span' })).toBeInTheDocument();
});
