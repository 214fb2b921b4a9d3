// The image, video and speech models chosen for this session in place of the stored defaults.
import { create } from 'zustand';

interface ModelOverrideStore {
  imageModel: string;
  videoModel: string;
  ttsModel: string;
  setImageModel: (m: string) => void;
  setVideoModel: (m: string) => void;
  setTtsModel: (m: string) => void;
}
export const useModelOverrideStore = /* @__PURE__ */ create<ModelOverrideStore>((set) => ({
  imageModel: '',
  videoModel: '',
  ttsModel: '',
  setImageModel: (imageModel) => set({ imageModel }),
  setVideoModel: (videoModel) => set({ videoModel }),
  setTtsModel: (ttsModel) => set({ ttsModel }),
}));
