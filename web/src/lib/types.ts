// The records the page exchanges with the backend, in their JSON forms: image records, per-image options,
// conversion profiles and the settings record.

export const IMAGE_FORMATS = [
  'PNG', 'JPEG', 'GIF', 'WEBP', 'PNM', 'TIFF', 'TGA', 'DDS', 'BMP', 'ICO', 'HDR', 'OPENEXR', 'FARBFELD',
  'AVIF', 'QOI', 'HEIC', 'JXL',
] as const;
export type ImageFormat = (typeof IMAGE_FORMATS)[number];

export type ResizeType = 'EXACT' | 'DOWNSIZE_CONTAIN' | 'DOWNSIZE_COVER';

export interface Size {
  width: number;
  height: number;
}

export interface ResizeOptions {
  width: number;
  height: number;
  type: ResizeType;
}

/** Per-image settings; every field but `quality` may be missing or null, meaning absent. */
export interface OptimizeOptions {
  indexed?: boolean | null;
  quality?: number;
  lossless?: boolean | null;
  preserve_metadata?: boolean | null;
  resize?: ResizeOptions | null;
  speed?: number | null;
  fastest?: boolean | null;
}

export interface FileObject {
  id: string;
  size: number;
  name: string;
}

export type ImageResolution = Size;

export interface ImageObject {
  file: FileObject;
  format: ImageFormat;
  resolution?: ImageResolution | null;
  /** The file asks for its picture to be turned or mirrored for showing (EXIF orientation, AVIF irot/imir). */
  turned?: boolean;
}

export interface OptimizeAnswer {
  inputResolution: ImageResolution;
  image: ImageObject;
}

/** One conversion profile; `outputFormat` null keeps the input's own format, empty `inputFormats` means all. */
export interface GlobalDefaultOptions {
  inputFormats: ImageFormat[];
  outputFormat?: ImageFormat | null;
  options: OptimizeOptions;
}

export type SkipSaveType = 'NONE' | 'SAME_FORMAT' | 'ALL';
export type AppTheme = 'light' | 'dark' | 'system';
export type SaveType = 'SAVE_AS' | 'AUTO_NEW_NAME' | 'OVERRIDE' | 'SAVE_TO_DIR';

export interface AppOptions {
  skipSaveType: SkipSaveType;
  skipSaveMinRatio: number;
  newFileNameSuffix: string;
  globalDefaultOptions: GlobalDefaultOptions[];
  appTheme: AppTheme;
  confirmOnClose: boolean;
}

/** Payloads of the backend's events. */
export interface FileAddStartPayload {
  id: string;
  total_size: number;
}
export interface FileAddProgressPayload {
  id: string;
  file_name: string;
}
export interface FileAddPayload {
  id: string;
  images: ImageObject[];
}
