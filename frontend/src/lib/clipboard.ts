// The clipboard of the web view: text, and pictures as PNG.

export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

// Loads a picture (any URL the page can show, data URLs among them).
function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片读取失败'));
    img.src = src;
  });
}

// What the two canvas failures read; pages word them their own way.
export interface CanvasFailureTexts {
  noCanvas?: string;
  noPng?: string;
}

// Draws the picture at its natural size and puts it on the clipboard as PNG. Rejects with an Error whose
// message is what the user is shown.
export async function copyImageAsPng(src: string, texts: CanvasFailureTexts = {}): Promise<void> {
  const img = await loadImage(src);
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(texts.noCanvas ?? 'canvas 不可用');
  ctx.drawImage(img, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => {
    try {
      canvas.toBlob(resolve, 'image/png');
    } catch {
      resolve(null);
    }
  });
  if (!blob) throw new Error(texts.noPng ?? '转 PNG 失败');
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
}
