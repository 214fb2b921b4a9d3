// The inspector's "完整片": the chapter's newest done film, marked when clips finished after it, checked each
// time the tab is opened and after every finished film.
import { FilmTab, useChapterFilm, useFilmStale } from '../../film';

export function StudioFilmTab({ chapterId }: { chapterId: number | null }) {
  const film = useChapterFilm(chapterId, { doneOnly: true });
  const stale = useFilmStale(chapterId, film.film?.id ?? null);
  return <FilmTab chapterId={chapterId} film={film} stale={stale} />;
}
