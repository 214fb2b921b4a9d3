// A shot's picture as a thumbnail: read when its card is drawn (a few at a time), a spinner meanwhile, "图片读取
// 失败" when it cannot be read. A click opens a full preview whose toolbar also copies the picture and saves it.
import { CopyOutlined, DownloadOutlined } from '@ant-design/icons';
import { Button, Image, Spin, Tooltip } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { useOpenedOnce } from '../../hooks/useOpenedOnce';
import { copyImageAsPng } from '../../lib/clipboard';
import { message } from '../../lib/feedback';
import { exportMediaFile, shotMediaName } from '../../lib/mediaExport';
import { keptShotImage, readShotImage } from './mediaFiles';

export async function copyShotImage(url: string): Promise<void> {
  try {
    await copyImageAsPng(url);
    message().success('已复制图片');
  } catch (e) {
    message().error(e instanceof Error ? e.message : String(e));
  }
}

// The full preview's toolbar with copy and save added (the storyboard's every shot picture).
export function pictureActions(url: string, imagePath: string, shotId: number) {
  return (node: ReactNode) => (
    <div className="shot-preview-actions">
      {node}
      <Tooltip title="复制图片到剪贴板">
        <Button type="text" aria-label="复制图片到剪贴板" icon={<CopyOutlined />} onClick={() => void copyShotImage(url)} />
      </Tooltip>
      <Tooltip title="保存图片到文件">
        <Button
          type="text"
          aria-label="保存图片到文件"
          icon={<DownloadOutlined />}
          onClick={() => void exportMediaFile(imagePath, shotMediaName(shotId, 'image'))}
        />
      </Tooltip>
    </div>
  );
}

export function ShotThumb({ shotId, imagePath }: { shotId: number; imagePath: string }) {
  const [url, setUrl] = useState<string | null | undefined>(() => keptShotImage(shotId, imagePath));
  useEffect(() => {
    const have = keptShotImage(shotId, imagePath);
    if (have) return setUrl(have);
    setUrl(undefined);
    // Withdrawn when the card leaves the view or the picture changes: a late answer is dropped.
    return readShotImage(shotId, imagePath, setUrl);
  }, [shotId, imagePath]);

  if (url === undefined) {
    return (
      <div className="shot-thumb shot-thumb-wait">
        <Spin size="small" />
      </div>
    );
  }
  if (url === null) return <div className="shot-thumb shot-thumb-failed">图片读取失败</div>;
  return <ThumbWithPreview url={url} imagePath={imagePath} shotId={shotId} />;
}

// The picture itself, and its full preview drawn from the first click on.
function ThumbWithPreview({ url, imagePath, shotId }: { url: string; imagePath: string; shotId: number }) {
  const [open, setOpen] = useState(false);
  const drawn = useOpenedOnce(open);
  return (
    <>
      <img className="shot-thumb" src={url} width={120} alt={`镜 ${shotId}`} onClick={() => setOpen(true)} />
      {drawn ? (
        // The library's picture stays out of sight; its preview opens over the page.
        <span className="shot-thumb-preview">
          <Image src={url} alt={`镜 ${shotId}`} preview={{ open, onOpenChange: setOpen, actionsRender: pictureActions(url, imagePath, shotId) }} />
        </span>
      ) : null}
    </>
  );
}
