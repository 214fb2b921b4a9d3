// Pages that are not built yet show their title only.
export function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="placeholder-page" data-page={title}>
      <h2>{title}</h2>
    </div>
  );
}
