// Where the model pages point people; opened through the opener plug-in.
export const MODEL_LINKS = {
	whisperRepository: 'https://huggingface.co/ggerganov/whisper.cpp',
	whisperFiles: 'https://huggingface.co/ggerganov/whisper.cpp/tree/main',
	parakeetRelease: 'https://huggingface.co/istupakov/parakeet-tdt-0.6b-v3-onnx',
	nemoProject: 'https://github.com/NVIDIA/NeMo',
} as const;
